# Zeva Connect, the program: the main form, the frame, the application object
# with its key filter, and the program zeva-connect around them.
if(NOT TARGET zevaconnect_ui OR NOT TARGET zeva_engine)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Widgets)

set(zc ${PROJECT_SOURCE_DIR}/connect)
add_library(zevaconnect_window STATIC
  ${zc}/ui/MainWindow.cpp
  ${zc}/ui/MainWindowPictures.cpp
  ${zc}/ui/FrameWindow.cpp
  ${zc}/ui/CardStatus.cpp
  ${zc}/ui/MainWindowCard.cpp
  ${zc}/ui/LostFramesMessage.cpp
  ${zc}/ui/MainWindowReport.cpp
  ${zc}/app/TransferApp.cpp
  ${zc}/app/KeyboardHook.cpp
  ${zc}/app/QtWaitCursor.cpp)
set_target_properties(zevaconnect_window PROPERTIES AUTOMOC ON)
zeva_target(zevaconnect_window)
target_link_libraries(zevaconnect_window PUBLIC zevaconnect_ui zevaconnect_core Qt6::Widgets)
# The transfer report, its fixity and sidecars, as zeva-transfer writes them.
target_link_libraries(zevaconnect_window PUBLIC zeva_transfer_report)
# The splash and about box and the message box behind ReportError.
if(TARGET zevaconnect_app)
  target_link_libraries(zevaconnect_window PUBLIC zevaconnect_app)
  target_compile_definitions(zevaconnect_window PUBLIC ZEVA_HAVE_SPLASH=1)
endif()

add_executable(zeva-connect ${zc}/app/Main.cpp)
set_target_properties(zeva-connect PROPERTIES AUTOMOC ON)
zeva_target(zeva-connect)
target_link_libraries(zeva-connect PRIVATE zevaconnect_window)
# The version record the splash reads from the program file.
if(TARGET zevaconnect_version)
  target_sources(zeva-connect PRIVATE $<TARGET_OBJECTS:zevaconnect_version>)
endif()

# Helpers shared by every folder of the suite.

# Warnings as errors for our own code only (never for Qt's or GoogleTest's headers).
function(zeva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
  if(ZEVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The suite's version for --version and the manuals: "SuiteVersion.h",
# made from the project's version in CMakeLists.txt.
configure_file(${CMAKE_CURRENT_LIST_DIR}/SuiteVersion.h.in ${PROJECT_BINARY_DIR}/generated/SuiteVersion.h @ONLY)

# Run paths of the installed suite, relative to each file so the installed
# tree works wherever it is moved: a program finds the libraries from the
# program folder, a library those beside it.
if(IS_ABSOLUTE "${ZEVA_INSTALL_LIBDIR}")
  message(FATAL_ERROR "ZEVA_INSTALL_LIBDIR is a folder below the install prefix, not ${ZEVA_INSTALL_LIBDIR}: "
                      "an absolute path would tie the installed suite to one place")
endif()
file(RELATIVE_PATH ZEVA_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${ZEVA_INSTALL_LIBDIR})

# A library or program of ours: root-relative includes ("platform/Event.h").
function(zeva_target target)
  zeva_warnings(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${ZEVA_BIN_TO_LIB}")
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

# zeva_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest program registered test by test with CTest. It runs in an
# environment of its own (tests/support/TestEnvironment.h): its own home,
# registry and runtime folders, no card and no display of the user's.
function(zeva_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  zeva_target(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zeva_test_environment GTest::gtest GTest::gmock
    GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  zeva_label_targets(${T_NAME} ${T_LABELS})
endfunction()

# zeva_label_targets(program label...)
# The target tests_<label> builds every test program with that label (and,
# through their dependencies, the programs they run), so that a run of some
# labels only (scripts/test.sh with ZEVA_TEST_LABELS) builds only those.
function(zeva_label_targets program)
  foreach(label ${ARGN})
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${program})
  endforeach()
endfunction()

# zeva_add_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir])
# With ZEVA_FUZZ (clang) the target is a libFuzzer program run for a short fixed
# time by CTest. Without it the same entry point is linked to a small driver that
# replays the seed corpus and a fixed series of mutations of it, so every normal
# build exercises the reader too.
set(ZEVA_FUZZ_SECONDS 20 CACHE STRING "Seconds each libFuzzer target runs under CTest")
function(zeva_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ZEVA_FUZZ AND NOT ZEVA_TESTS)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  zeva_target(${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  set(corpus "")
  if(F_CORPUS)
    set(corpus ${F_CORPUS})
  endif()
  if(ZEVA_FUZZ)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus)
    file(MAKE_DIRECTORY ${workdir})
    add_dependencies(fuzzers ${F_NAME})
    add_test(NAME fuzz.${F_NAME}
      COMMAND ${F_NAME} -max_total_time=${ZEVA_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${workdir} ${corpus})
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz-replay.${F_NAME} COMMAND ${F_NAME} ${corpus})
  endif()
endfunction()

# zeva_add_bench(NAME name SOURCES ... [LIBS ...])
# bench/CMakeLists.txt finds Google Benchmark for every folder below it.
function(zeva_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  zeva_target(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

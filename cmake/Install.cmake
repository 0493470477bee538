# What an installed suite holds, in the folders GNUInstallDirs names:
#
#   bin/                      the programs a user runs
#   lib/zeva/                 ZevaKolAPI, the card library Zeva16, ZevaAsio, the
#                             multimedia layer and the card's wave/MIDI and
#                             kernel-driver plug-ins (ZEVA_INSTALL_LIBDIR)
#   share/applications/, share/metainfo/, share/icons/hicolor/,
#   share/man/man1/, share/bash-completion/completions/   (data/)
#   share/doc/zeva-connect/   the README
#
# Every program finds the libraries through its run path $ORIGIN/../lib/zeva
# and every library those beside it through $ORIGIN (cmake/Zeva.cmake), so
# the tree works wherever it is moved. The multimedia layer loads the card's
# wave and MIDI driver from its own folder, the kernel-driver endpoint its
# plug-in from the folder of the program or driver it is linked into, else
# through that file's run path: all of them end in lib/zeva.

install(TARGETS zeva-connect zevacard zeva-transfer zeva-fileinfo zeva-asiohost zeva-asioreg zeva-jack
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ZevaKolAPI Zeva16 ZevaAsio zeva_multimedia ZevaKolMM ZevaKolVxd
  LIBRARY DESTINATION ${ZEVA_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zeva-connect)

# The Debian package: cpack -G DEB in the build folder. dpkg-shlibdeps reads
# the libraries the programs and drivers need (Qt, libsndfile, libcrypto, the
# C and C++ run-time) and declares the packages that hold them; the suite's
# own libraries are in the package itself (the private folder below).
set(CPACK_PACKAGE_NAME "zeva-connect")
set(CPACK_PACKAGE_VENDOR "Orvune")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sample-exact transfers between sound files and digital tape machines")
set(CPACK_PACKAGE_DESCRIPTION
  "Zeva Connect moves audio, sample-exact, between WAV/AIFF files and the eight tracks of\n"
  "a digital tape machine on the ZEVA card while it drives and follows the machines'\n"
  "transport over MIDI machine control. The package holds the program, ZevaAsio (the\n"
  "card's ASIO driver), ZevaKolAPI (the card control library), the command-line tools\n"
  "zeva-transfer, zeva-fileinfo, zeva-asiohost and zeva-asioreg, zeva-jack (the card as a\n"
  "JACK client), and the virtual card\n"
  "zevacard with its tape machines, on which everything runs.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Zeva Connect developers <zeva-connect@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ZEVA_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The window's text stands in Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)

# Install rules and the Debian package of the kit. Included from the top level after every
# folder has been added, so the program targets exist.
#
#   bin/                                   sblimage, hostemu, vboard
#   share/<project>/firmware/              the firmware images (.bin, .elf, .map)
#   share/doc/<project>/                   README.md and docs/*.md
#
# `cpack --config build/CPackConfig.cmake -G DEB` (or `./run package`) builds the .deb.
include(GNUInstallDirs)

install(TARGETS sblimage hostemu vboard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS sblflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The images come from the firmware external project, so their names are only known once it
# has run: the whole output folder is installed at install time.
if(QVT_FIRMWARE)
  install(DIRECTORY ${QVT_FW_DIR}/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/firmware
          FILES_MATCHING PATTERN "*.bin" PATTERN "*.elf" PATTERN "*.map")
endif()

file(GLOB QVT_DOC_FILES CONFIGURE_DEPENDS ${QVT_ROOT}/docs/*.md)
install(FILES ${QVT_ROOT}/README.md ${QVT_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qvtsbl maintainers")
set(CPACK_PACKAGE_CONTACT "qvtsbl maintainers <maintainers@users.noreply.c-seed-4821f22d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Secondary boot loader kit for a Cortex-M0+ co-processor, with a virtual board")
set(CPACK_PACKAGE_DESCRIPTION
    "Firmware images of the secondary boot loader and its example applications, the image\n\
creator sblimage, the host emulator hostemu and the virtual board vboard, which runs the\n\
firmware images on an emulated CPU and a model of the chip.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QVT_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(QVT_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QVT_DEB_ARCH})
endif()
# vboard links libunicorn.so.2, which Debian 12 ships in libunicorn2. dpkg-shlibdeps finds that
# and the C/C++ runtime from the programs themselves; without it the list is given by hand.
find_program(QVT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QVT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libunicorn2 (>= 2.0), libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

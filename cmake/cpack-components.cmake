# Read by cpack once for each generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The .deb carries Debian's own files instead of the bare licence text that
  # the archives carry.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_HELLO_BINARY_DIR};hello;Runtime;/"
                                   "${CPACK_HELLO_BINARY_DIR};hello;Debian;/")
  # Read only now: written into CPackConfig.cmake, or read by way of
  # CPACK_PACKAGE_DESCRIPTION_FILE, its quotes would not survive.
  file(READ "${CPACK_HELLO_SOURCE_DIR}/dist/description" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
endif()

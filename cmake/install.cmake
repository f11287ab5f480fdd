# Installation into the GNU layout, and the packages CPack makes of it.
#
# Components: Runtime (the program and its manual), License (the licence
# text, for the archives) and Debian (what a Debian package carries instead:
# its copyright file, changelog and lintian override; installed only into
# the .deb).
include(GNUInstallDirs)
install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

set(HELLO_DEB_NAME hello-greeting)
if(WIN32)
  install(FILES LICENSE DESTINATION . COMPONENT License)
  set(CPACK_GENERATOR ZIP)
  set(_os windows)
  set(_arch x64)
else()
  # Compressed as Debian installs them; -n keeps the name and time of the
  # source out, so the bytes are always the same.
  find_program(HELLO_GZIP gzip REQUIRED)
  function(hello_gzip target source)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/${name})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
      COMMAND ${HELLO_GZIP} -9nf ${copy}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      COMMENT "Compressing ${source}")
    add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  endfunction()
  hello_gzip(manpage doc/hello.1)
  hello_gzip(changelog dist/changelog)
  install(FILES ${CMAKE_BINARY_DIR}/hello.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT Runtime)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT License)

  set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/${HELLO_DEB_NAME})
  install(FILES dist/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${_docdir}
          COMPONENT Debian EXCLUDE_FROM_ALL)
  install(FILES dist/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${HELLO_DEB_NAME} COMPONENT Debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR TGZ DEB)
  set(_os linux)
  set(_arch ${HELLO_TARGET_ARCH})
endif()

set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${_os}-${_arch})
set(CPACK_PACKAGE_VENDOR "the hello authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write a greeting line to standard output")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/dist/description)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(HELLO_MAINTAINER "The hello authors <hello-authors@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT ${HELLO_MAINTAINER})
set(CPACK_STRIP_FILES ON)

# The Debian package. Another package in Debian's archive is called hello,
# so this one has a name of its own; both install /usr/bin/hello.
set(CPACK_DEBIAN_PACKAGE_NAME ${HELLO_DEB_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "hello, hello-traditional")
# A cross build must not be labelled with the build machine's architecture.
if(HELLO_TARGET_ARCH STREQUAL "x86_64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(HELLO_TARGET_ARCH STREQUAL "x86")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HELLO_TARGET_ARCH})
endif()
# Which components go into which package: see the top of this file.
set(CPACK_HELLO_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_HELLO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-components.cmake)
include(CPack)

# Installation into the GNU layout, in two components: Runtime (the program
# and its manual page) and License (the licence text, which a Debian package
# carries as its copyright file instead). dist/build makes the release
# archives and packages of them.
include(GNUInstallDirs)
install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
if(WIN32)
  install(FILES LICENSE DESTINATION . COMPONENT License)
else()
  # Compressed as Debian installs it; -n keeps the name and time of the
  # source out, so the bytes are always the same.
  find_program(HELLO_GZIP gzip REQUIRED)
  set(_hello_page ${CMAKE_BINARY_DIR}/hello.1)
  add_custom_command(
    OUTPUT ${_hello_page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/hello.1 ${_hello_page}
    COMMAND ${HELLO_GZIP} -9nf ${_hello_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/hello.1
    COMMENT "Compressing the manual page")
  add_custom_target(manpage ALL DEPENDS ${_hello_page}.gz)
  install(FILES ${_hello_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT License)
endif()

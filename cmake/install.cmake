# Installation into the GNU layout in two components: Runtime (the program
# and its manual page) and License (which a Debian package carries as its
# copyright file instead). A distribution that gives the program a name of
# its own (HELLO_INSTALL_NAME) installs the manual page under it too.
include(GNUInstallDirs)
if(NOT HELLO_INSTALL_NAME MATCHES "^[a-z][a-z0-9-]*$")
  message(FATAL_ERROR "HELLO_INSTALL_NAME is '${HELLO_INSTALL_NAME}': give a command name")
endif()
set_target_properties(hello PROPERTIES OUTPUT_NAME ${HELLO_INSTALL_NAME})
install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
if(WIN32)
  install(FILES LICENSE DESTINATION . COMPONENT License)
  return()
endif()
# The page's title, name and examples take the name; its diagnostics keep "hello:".
set(HELLO_MANPAGE ${PROJECT_SOURCE_DIR}/doc/hello.1)
if(NOT HELLO_INSTALL_NAME STREQUAL "hello")
  file(READ ${HELLO_MANPAGE} _hello_text)
  string(TOUPPER ${HELLO_INSTALL_NAME} _hello_title)
  string(REPLACE ".Dt HELLO 1" ".Dt ${_hello_title} 1" _hello_text "${_hello_text}")
  string(REPLACE "\n.Nm hello\n" "\n.Nm ${HELLO_INSTALL_NAME}\n" _hello_text "${_hello_text}")
  string(REPLACE "\n$ hello" "\n$ ${HELLO_INSTALL_NAME}" _hello_text "${_hello_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HELLO_MANPAGE})
  set(HELLO_MANPAGE ${CMAKE_BINARY_DIR}/doc/${HELLO_INSTALL_NAME}.1)
  file(WRITE ${HELLO_MANPAGE} "${_hello_text}")
endif()
# Compressed as Debian installs it; -n keeps the name and time out of the bytes.
find_program(HELLO_GZIP gzip REQUIRED)
set(_hello_page ${CMAKE_BINARY_DIR}/${HELLO_INSTALL_NAME}.1)
add_custom_command(OUTPUT ${_hello_page}.gz COMMAND ${CMAKE_COMMAND} -E copy ${HELLO_MANPAGE} ${_hello_page}
                   COMMAND ${HELLO_GZIP} -9nf ${_hello_page} DEPENDS ${HELLO_MANPAGE} COMMENT "Compressing the manual page")
add_custom_target(manpage ALL DEPENDS ${_hello_page}.gz)
install(FILES ${_hello_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT License)

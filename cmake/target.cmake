# The target as the compiler sees it (CMAKE_SYSTEM_PROCESSOR names the host when only CMAKE_CXX_COMPILER points at a
# cross compiler): HELLO_TARGET_ARCH, the row of linux/targets.txt whose macros hold, and its static, archive and flow.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <ciso646>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
                          HELLO_USES_LIBCXX)
if(WIN32)
  set(HELLO_ARCHIVE_NAME windows-x64 CACHE INTERNAL "The release archive's system name")
  return()
endif()

set(_hello_table ${PROJECT_SOURCE_DIR}/linux/targets.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_hello_table})
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/table ${_hello_table} arch macros static archive flow
                OUTPUT_VARIABLE _hello_rows RESULT_VARIABLE _hello_failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_hello_failed)
  message(FATAL_ERROR "tools/table cannot read linux/targets.txt (above)")
endif()
string(REPLACE "\n" ";" _hello_rows "${_hello_rows}")
# One compile: the #error of the row whose macros hold names it.
if(NOT DEFINED CACHE{HELLO_TARGET_ARCH})
  set(_hello_source "#if 0\n")
  foreach(row IN LISTS _hello_rows)
    string(REGEX MATCH "^([^\t]*)\t([^\t]*)" _ "${row}")
    string(APPEND _hello_source "#elif ${CMAKE_MATCH_2}\n#error hello-target=${CMAKE_MATCH_1}\n")
  endforeach()
  try_compile(_ SOURCE_FROM_CONTENT target.cpp "${_hello_source}#endif\n" NO_CACHE OUTPUT_VARIABLE _hello_output)
  if(NOT _hello_output MATCHES "hello-target=([a-z0-9]+)")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} builds for none of the Linux targets of linux/targets.txt: "
                        "add a row for it there (doc/porting.md)")
  endif()
  set(HELLO_TARGET_ARCH ${CMAKE_MATCH_1} CACHE INTERNAL "The target's Debian architecture")
endif()
list(FILTER _hello_rows INCLUDE REGEX "^${HELLO_TARGET_ARCH}\t")
string(REPLACE "\t" ";" _hello_row "${_hello_rows}")
list(POP_FRONT _hello_row _ _ HELLO_TARGET_STATIC HELLO_ARCHIVE_NAME HELLO_TARGET_FLOW)
set(HELLO_ARCHIVE_NAME ${HELLO_ARCHIVE_NAME} CACHE INTERNAL "The release archive's system name")
message(STATUS "Target: ${HELLO_TARGET_ARCH} (${HELLO_ARCHIVE_NAME})")

# The target as the compiler sees it (CMAKE_SYSTEM_PROCESSOR names the host
# when only CMAKE_CXX_COMPILER points at a cross compiler): on Linux, the row
# of linux/targets.txt whose macros the compiler defines, HELLO_TARGET_ARCH,
# and its static, archive and flow fields. HELLO_ARCHIVE_NAME is the release
# archive's name for the system; HELLO_USES_LIBCXX is set for libc++.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <ciso646>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
                          HELLO_USES_LIBCXX)
if(WIN32)
  set(HELLO_ARCHIVE_NAME windows-x64 CACHE INTERNAL "The release archive's system name")
  return()
endif()

# hello_table(VAR FILTER... COLUMN...): rows of linux/targets.txt, a list item each.
function(hello_table var)
  set(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../linux/targets.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/table ${table} ${ARGN}
                  OUTPUT_VARIABLE rows RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "tools/table cannot read linux/targets.txt (above)")
  endif()
  string(REPLACE "\n" ";" rows "${rows}")
  set(${var} "${rows}" PARENT_SCOPE)
endfunction()

# One compile: the row whose macros hold leaves its name in the object.
if(NOT DEFINED CACHE{HELLO_TARGET_ARCH})
  block()
    hello_table(rows arch macros)
    set(source "")
    set(keyword "#if")
    foreach(row IN LISTS rows)
      string(REGEX MATCH "^([^\t]*)\t(.*)$" _ "${row}")
      string(APPEND source "${keyword} ${CMAKE_MATCH_2}\nextern const char target[] = \"hello-target=${CMAKE_MATCH_1}\";\n")
      set(keyword "#elif")
    endforeach()
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/hello-target)
    file(WRITE ${dir}/target.cpp "${source}#else\n#error none of the targets\n#endif\n")
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    try_compile(known ${dir}/build SOURCES ${dir}/target.cpp COPY_FILE ${dir}/target.a)
    if(known)
      file(STRINGS ${dir}/target.a found REGEX "hello-target=")
      string(REGEX MATCH "hello-target=([a-z0-9]+)" found "${found}")
    endif()
    if(NOT known OR NOT found)
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} builds for none of the Linux targets of linux/targets.txt: "
                          "add a row for it there (doc/porting.md)")
    endif()
    set(HELLO_TARGET_ARCH ${CMAKE_MATCH_1} CACHE INTERNAL "The target's Debian architecture")
  endblock()
endif()
hello_table(row arch=${HELLO_TARGET_ARCH} static archive flow)
string(REPLACE "\t" ";" row "${row}")
list(POP_FRONT row HELLO_TARGET_STATIC HELLO_ARCHIVE_NAME HELLO_TARGET_FLOW)
set(HELLO_ARCHIVE_NAME ${HELLO_ARCHIVE_NAME} CACHE INTERNAL "The release archive's system name")
message(STATUS "Target: ${HELLO_TARGET_ARCH} (${HELLO_ARCHIVE_NAME})")

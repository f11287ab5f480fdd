# The target as the compiler sees it: CMAKE_SYSTEM_PROCESSOR names the host
# when only CMAKE_CXX_COMPILER points at a cross compiler. On Linux, sets
# HELLO_TARGET_ARCH to the row of the table of targets (linux/targets.txt)
# whose macros the compiler defines, and HELLO_TARGET_STATIC, _ARCHIVE and
# _FLOW to that row's fields. HELLO_ARCHIVE_NAME is the release archive's
# system name on every target (packaging/build reads it from the cache). HELLO_USES_LIBCXX is set
# where the C++ library is libc++.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <ciso646>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
                          HELLO_USES_LIBCXX)
if(WIN32)
  # The one Windows target
  set(HELLO_ARCHIVE_NAME windows-x64 CACHE INTERNAL "The release archive's system name")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/target-table.cmake)

# One compile: the row whose macros hold leaves its name in the object.
function(hello_detect_target)
  set(source "")
  set(keyword "#if")
  foreach(arch IN LISTS HELLO_TARGETS)
    string(APPEND source "${keyword} ${HELLO_TARGET_${arch}_MACROS}\n"
           "extern const char hello_target[] = \"hello-target=${arch}\";\n")
    set(keyword "#elif")
  endforeach()
  string(APPEND source "#else\n#error none of the targets\n#endif\n")
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/hello-target)
  file(WRITE ${dir}/target.cpp "${source}")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(known ${dir}/build SOURCES ${dir}/target.cpp COPY_FILE ${dir}/target.a)
  set(found "")
  if(known)
    file(STRINGS ${dir}/target.a found REGEX "hello-target=")
    string(REGEX MATCH "hello-target=([a-z0-9]+)" found "${found}")
  endif()
  if(NOT found)
    list(JOIN HELLO_TARGETS ", " names)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} builds for none of the Linux targets in "
                        "linux/targets.txt (${names}): add a row for it there")
  endif()
  set(HELLO_TARGET_ARCH ${CMAKE_MATCH_1} CACHE INTERNAL "The target's Debian architecture")
endfunction()

if(NOT DEFINED CACHE{HELLO_TARGET_ARCH})
  hello_detect_target()
endif()
foreach(_column STATIC ARCHIVE FLOW)
  set(HELLO_TARGET_${_column} ${HELLO_TARGET_${HELLO_TARGET_ARCH}_${_column}})
endforeach()
set(HELLO_ARCHIVE_NAME ${HELLO_TARGET_ARCHIVE} CACHE INTERNAL "The release archive's system name")
message(STATUS "Target: ${HELLO_TARGET_ARCH} (${HELLO_ARCHIVE_NAME})")

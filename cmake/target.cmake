# The target as the compiler sees it: CMAKE_SYSTEM_PROCESSOR names the host
# when only CMAKE_CXX_COMPILER points at a cross compiler. On Linux, sets
# HELLO_TARGET_ARCH to the Debian architecture, HELLO_ARCHIVE_NAME to the
# release archive's system name (dist/build reads it from the cache) and
# HELLO_STATIC_PIE_LIBC to whether Debian 12's C library of that target can
# make a static PIE (it has rcrt1.o); elsewhere only HELLO_ARCHIVE_NAME.
# HELLO_USES_LIBCXX is set where the C++ library is libc++.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <ciso646>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
                          HELLO_USES_LIBCXX)
if(WIN32)
  # The one Windows target (README)
  set(HELLO_ARCHIVE_NAME windows-x64 CACHE INTERNAL "The release archive's system name")
  return()
endif()

# Debian architecture | archive name | static PIE | the compiler's predefined macros
set(_hello_little "__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__")
set(_hello_targets
    "amd64|linux-x86_64|yes|defined(__x86_64__) && !defined(__ILP32__)"
    "i386|linux-i386|yes|defined(__i386__)"
    "arm64|linux-arm64|yes|defined(__aarch64__) && !defined(__ILP32__) && ${_hello_little}"
    "armhf|linux-armhf|no|defined(__arm__) && defined(__ARM_PCS_VFP) && ${_hello_little}"
    "ppc64el|linux-ppc64el|no|defined(__powerpc64__) && ${_hello_little}"
    "s390x|linux-s390x|no|defined(__s390x__)"
    "riscv64|linux-riscv64|no|defined(__riscv) && __riscv_xlen == 64"
    "mips64el|linux-mips64el|no|defined(__mips64) && _MIPS_SIM == _ABI64 && ${_hello_little}")

# One compile: the row whose macros hold leaves its name in the object.
function(hello_detect_target)
  set(source "")
  set(keyword "#if")
  set(names "")
  foreach(row IN LISTS _hello_targets)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 arch)
    list(GET row 3 macros)
    string(APPEND source "${keyword} ${macros}\n"
           "extern const char hello_target[] = \"hello-target=${arch}\";\n")
    set(keyword "#elif")
    list(APPEND names ${arch})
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
    list(JOIN names ", " names)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} builds for none of the Linux targets in the "
                        "table of cmake/target.cmake (${names}): add a row for it there")
  endif()
  set(HELLO_TARGET_ARCH ${CMAKE_MATCH_1} CACHE INTERNAL "The target's Debian architecture")
endfunction()

if(NOT DEFINED CACHE{HELLO_TARGET_ARCH})
  hello_detect_target()
endif()
foreach(_row IN LISTS _hello_targets)
  string(REPLACE "|" ";" _row "${_row}")
  if(_row MATCHES "^${HELLO_TARGET_ARCH};")
    list(GET _row 1 _name)
    set(HELLO_ARCHIVE_NAME ${_name} CACHE INTERNAL "The release archive's system name")
    list(GET _row 2 HELLO_STATIC_PIE_LIBC)
  endif()
endforeach()
message(STATUS "Target: ${HELLO_TARGET_ARCH} (${HELLO_ARCHIVE_NAME})")

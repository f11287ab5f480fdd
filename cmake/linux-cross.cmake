# Cross-compiles for Linux with Debian's cross toolchain of one GNU triplet,
# and runs the result under qemu's user-mode emulator:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DHELLO_CROSS_TRIPLET=s390x-linux-gnu
#
# The presets name the triplet of each architecture (CMakePresets.json), one
# of the table's (linux/targets.txt).
set(HELLO_CROSS_TRIPLET "" CACHE STRING "GNU triplet of the cross toolchain, e.g. aarch64-linux-gnu")
if(NOT HELLO_CROSS_TRIPLET)
  message(FATAL_ERROR "cmake/linux-cross.cmake needs HELLO_CROSS_TRIPLET, e.g. "
                      "-DHELLO_CROSS_TRIPLET=aarch64-linux-gnu")
endif()
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_CROSS_TRIPLET)

string(REGEX REPLACE "-.*" "" _cpu ${HELLO_CROSS_TRIPLET})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_cpu})
set(CMAKE_C_COMPILER ${HELLO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HELLO_CROSS_TRIPLET}-g++)

# With HELLO_CROSS_MULTIARCH, the program is compiled and linked against the
# target architecture's own packages, as apt installs them for a foreign
# architecture of dpkg's (libc6-dev:ARCH, libstdc++-12-dev:ARCH,
# libgcc-12-dev:ARCH), in place of the copies that come with the cross
# compiler: those are the release's first versions, and miss the archive's
# security updates. The release's static archives are built so.
option(HELLO_CROSS_MULTIARCH "Compile and link against the target's own multiarch -dev packages" OFF)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_CROSS_MULTIARCH)
if(HELLO_CROSS_MULTIARCH)
  execute_process(COMMAND ${HELLO_CROSS_TRIPLET}-gcc -dumpversion OUTPUT_VARIABLE _major
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${HELLO_CROSS_TRIPLET}-gcc -print-multiarch OUTPUT_VARIABLE _multiarch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_gcc /usr/lib/gcc/${HELLO_CROSS_TRIPLET}/${_major})
  foreach(_file ${_gcc}/libstdc++.a ${_gcc}/crtbeginS.o /usr/lib/${_multiarch}/libc.a
                /usr/include/${_multiarch}/c++/${_major})
    if(NOT EXISTS ${_file})
      message(FATAL_ERROR "HELLO_CROSS_MULTIARCH needs ${_file}: install the target's own packages "
                          "(dpkg --add-architecture, then apt-get install libc6-dev:ARCH "
                          "libstdc++-${_major}-dev:ARCH)")
    endif()
  endforeach()
  set(_include -nostdinc -isystem /usr/include/c++/${_major} -isystem /usr/include/${_multiarch}/c++/${_major}
               -isystem /usr/include/c++/${_major}/backward -isystem ${_gcc}/include
               -isystem /usr/include/${_multiarch} -isystem /usr/include)
  list(JOIN _include " " _include)
  set(CMAKE_C_FLAGS_INIT "${_include}")
  set(CMAKE_CXX_FLAGS_INIT "${_include}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${_gcc}/ -B/usr/lib/${_multiarch}/ -L${_gcc} -L/usr/lib/${_multiarch}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${HELLO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu's name for the processor, from the table of targets, and every
# triplet that the same qemu runs (they share its prefix, below).
include(${CMAKE_CURRENT_LIST_DIR}/target-table.cmake)
set(HELLO_QEMU_ARCH "")
foreach(_arch IN LISTS HELLO_TARGETS)
  if(HELLO_TARGET_${_arch}_TRIPLET STREQUAL HELLO_CROSS_TRIPLET)
    set(HELLO_QEMU_ARCH ${HELLO_TARGET_${_arch}_QEMU})
  endif()
endforeach()
if(NOT HELLO_QEMU_ARCH)
  message(FATAL_ERROR "linux/targets.txt has no row for ${HELLO_CROSS_TRIPLET}: add one")
endif()
set(HELLO_QEMU_TRIPLETS "")
foreach(_arch IN LISTS HELLO_TARGETS)
  if(HELLO_TARGET_${_arch}_QEMU STREQUAL HELLO_QEMU_ARCH)
    list(APPEND HELLO_QEMU_TRIPLETS ${HELLO_TARGET_${_arch}_TRIPLET})
  endif()
endforeach()
# The emulator finds the target's loader and libraries where binfmt_misc's
# qemu finds them too: the cross C library laid out by tools/qemu-prefix.
set(HELLO_QEMU_PREFIX /etc/qemu-binfmt/${HELLO_QEMU_ARCH})
find_program(HELLO_QEMU qemu-${HELLO_QEMU_ARCH})
if(HELLO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU} -L ${HELLO_QEMU_PREFIX})
endif()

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

# Cross-compiles for Linux with Debian's cross toolchain of one GNU triplet,
# and runs the result under qemu's user-mode emulator:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DHELLO_CROSS_TRIPLET=s390x-linux-gnu
#
# The presets name the triplet of each architecture (CMakePresets.json).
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

# qemu names most processors as the triplet does.
set(_qemu_i686 i386)
set(_qemu_powerpc64le ppc64le)
if(DEFINED _qemu_${_cpu})
  set(HELLO_QEMU_ARCH ${_qemu_${_cpu}})
else()
  set(HELLO_QEMU_ARCH ${_cpu})
endif()
# The emulator finds the target's loader and libraries where binfmt_misc's
# qemu finds them too: the cross C library laid out by cmake/qemu-prefix.
set(HELLO_QEMU_PREFIX /etc/qemu-binfmt/${HELLO_QEMU_ARCH})
find_program(HELLO_QEMU qemu-${HELLO_QEMU_ARCH})
if(HELLO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU} -L ${HELLO_QEMU_PREFIX})
endif()

# Cross-compiles for Linux on arm64 with Debian's aarch64-linux-gnu
# toolchain, and runs the result under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator finds the target's loader and libraries where binfmt_misc's
# qemu finds them too: the cross C library laid out by cmake/qemu-prefix.
set(HELLO_QEMU_PREFIX /etc/qemu-binfmt/aarch64)
find_program(HELLO_QEMU_AARCH64 qemu-aarch64)
if(HELLO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU_AARCH64} -L ${HELLO_QEMU_PREFIX})
endif()

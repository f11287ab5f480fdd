# Cross-compiles for the row of linux/targets.txt that HELLO_TARGET names, with Debian's cross compiler of its
# triplet; the tests run under qemu's user-mode emulator (doc/porting.md).
set(HELLO_TARGET "$ENV{HELLO_TARGET}" CACHE STRING "The row of linux/targets.txt to build for, e.g. s390x")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELLO_TARGET HELLO_CROSS_MULTIARCH) # try_compile reads this file again
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/table ${CMAKE_CURRENT_LIST_DIR}/../linux/targets.txt
                        arch=${HELLO_TARGET} triplet qemu static OUTPUT_VARIABLE _row OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT HELLO_TARGET OR NOT _row)
  message(FATAL_ERROR "HELLO_TARGET is '${HELLO_TARGET}', no row of linux/targets.txt: give one of its architectures")
endif()
string(REPLACE "\t" ";" _row "${_row}")
list(POP_FRONT _row _triplet _qemu _static)
find_program(_compiler ${_triplet}-g++ NO_CACHE)
if(NOT _compiler)
  message(FATAL_ERROR "${HELLO_TARGET} is built by ${_triplet}-g++, which is not installed: apt-get install "
                      "g++-${_triplet}, then configure again with --fresh")
endif()
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${_triplet})
set(CMAKE_C_COMPILER ${_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_triplet}-g++)

# Where the C library makes static PIEs, built against the target's own -dev packages, as the release archives are:
# the cross compiler's copies stay at the release's first versions and miss the archive's security updates.
string(COMPARE EQUAL "${_static}" yes _multiarch)
option(HELLO_CROSS_MULTIARCH "Compile and link against the target's own multiarch -dev packages" ${_multiarch})
if(HELLO_CROSS_MULTIARCH)
  execute_process(COMMAND ${_triplet}-gcc -dumpversion OUTPUT_VARIABLE _major OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${_triplet}-gcc -print-multiarch OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_gcc /usr/lib/gcc/${_triplet}/${_major})
  foreach(_file ${_gcc}/libstdc++.a ${_gcc}/crtbeginS.o /usr/lib/${_multiarch}/libc.a /usr/include/${_multiarch}/c++/${_major})
    if(NOT EXISTS ${_file})
      message(FATAL_ERROR "HELLO_CROSS_MULTIARCH needs ${_file}: dpkg --add-architecture ${HELLO_TARGET}, then apt-get "
                          "install libc6-dev:${HELLO_TARGET} libstdc++-${_major}-dev:${HELLO_TARGET}")
    endif()
  endforeach()
  set(_include -nostdinc -isystem /usr/include/c++/${_major} -isystem /usr/include/${_multiarch}/c++/${_major}
               -isystem /usr/include/c++/${_major}/backward -isystem ${_gcc}/include -isystem /usr/include/${_multiarch}
               -isystem /usr/include)
  list(JOIN _include " " _include)
  set(CMAKE_C_FLAGS_INIT "${_include}")
  set(CMAKE_CXX_FLAGS_INIT "${_include}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${_gcc}/ -B/usr/lib/${_multiarch}/ -L${_gcc} -L/usr/lib/${_multiarch}")
endif()

# qemu finds the target's loader and libraries where binfmt_misc's qemu does: in the layout of tools/qemu-prefix.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/table ${CMAKE_CURRENT_LIST_DIR}/../linux/targets.txt
                        qemu=${_qemu} triplet OUTPUT_VARIABLE HELLO_QEMU_TRIPLETS OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" " " HELLO_QEMU_TRIPLETS "${HELLO_QEMU_TRIPLETS}")
set(HELLO_QEMU_PREFIX /etc/qemu-binfmt/${_qemu})
find_program(HELLO_QEMU qemu-${_qemu})
if(HELLO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU} -L ${HELLO_QEMU_PREFIX})
endif()

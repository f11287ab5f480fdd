# The executable on ELF targets (Linux): hardened, optionally a static PIE, its start-up laid out.
if(HELLO_HARDEN)
  include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
endif()

# A static PIE keeps address-space randomisation without the loader's work. AUTO makes one where the C library can
# (the sanitizers need a dynamic link).
string(TOUPPER "${HELLO_STATIC}" _hello_asked)
if(HELLO_SANITIZE AND _hello_asked STREQUAL "AUTO")
  set(_hello_asked OFF)
elseif(HELLO_SANITIZE AND HELLO_STATIC)
  message(FATAL_ERROR "HELLO_STATIC and HELLO_SANITIZE do not go together: the sanitizer runtimes need a dynamic link.")
endif()

# hello_static_pie(OUT OPTION...): OUT is "linked" and the dynamic section of a small C++ program linked as a static PIE
# with the options, where it links.
function(hello_static_pie out)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/hello-static-pie)
  try_compile(linked SOURCE_FROM_CONTENT probe.cpp "#include <iostream>\nint main() { std::cout << 1; }\n" NO_CACHE
              COMPILE_DEFINITIONS -fPIE LINK_OPTIONS ${ARGN} COPY_FILE ${probe})
  if(linked)
    execute_process(COMMAND ${CMAKE_READELF} -dW ${probe} OUTPUT_VARIABLE dynamic)
    set(${out} "linked ${dynamic}" PARENT_SCOPE)
  endif()
endfunction()

set(_hello_layout "") # the start-up layout, where the link takes one
if(_hello_asked)
  # The layout is a GNU ld script, and not every linker makes a static PIE.
  separate_arguments(_hello_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_hello_flags} -Wl,--version OUTPUT_VARIABLE _hello_version
                  ERROR_VARIABLE _hello_version)
  string(REGEX MATCH "(GNU ld|GNU gold|LLD)[^\n]*" HELLO_LINKER "${_hello_version}")
  if(NOT HELLO_LINKER)
    set(HELLO_LINKER "an unknown linker")
  endif()
  if(NOT DEFINED CACHE{HELLO_PACK_RELOCATIONS})
    hello_static_pie(plain -static-pie)
    set(missing "")
    foreach(file rcrt1.o libc.a)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_hello_flags} -print-file-name=${file} OUTPUT_VARIABLE path
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT plain AND NOT IS_ABSOLUTE "${path}")
        list(APPEND missing ${file})
      endif()
    endforeach()
    if(NOT plain AND NOT missing)
      message(FATAL_ERROR "HELLO_STATIC: the linker, ${HELLO_LINKER}, cannot link a static PIE, though the static "
                          "libraries are there: link with GNU ld or lld, or configure with -DHELLO_STATIC=OFF.")
    endif()
    set(HELLO_STATIC_PIE_MISSING "${missing}" CACHE INTERNAL "What a static PIE link lacks")
    # Some linkers take the option and ignore it (binutils 2.40 on arm64): trust the output.
    hello_static_pie(packed -static-pie -Wl,-z,pack-relative-relocs)
    set(HELLO_PACK_RELOCATIONS OFF CACHE INTERNAL "The linker packs relative relocations")
    if("${packed}" MATCHES "\\(RELR\\)")
      set(HELLO_PACK_RELOCATIONS ON CACHE INTERNAL "The linker packs relative relocations")
    endif()
  endif()
  if(HELLO_STATIC_PIE_MISSING AND NOT _hello_asked STREQUAL "AUTO")
    message(FATAL_ERROR "HELLO_STATIC: ${CMAKE_CXX_COMPILER} finds no ${HELLO_STATIC_PIE_MISSING}: it needs the static "
                        "C and C++ libraries (libc6-dev and g++ N's libstdc++-N-dev, or libc++-dev and libc++abi-dev) of a C "
                        "library that makes static PIEs (linux/targets.txt says which do), or -DHELLO_STATIC=AUTO or OFF.")
  elseif(HELLO_STATIC_PIE_MISSING)
    message(STATUS "HELLO_STATIC=AUTO: a dynamically linked PIE, as the C library here has no ${HELLO_STATIC_PIE_MISSING}")
  endif()
endif()

if(_hello_asked AND NOT HELLO_STATIC_PIE_MISSING)
  # Unused sections dropped and relocations packed cut what start-up is left.
  target_compile_options(hello PRIVATE -fPIE -ffunction-sections -fdata-sections)
  target_link_options(hello PRIVATE -static-pie LINKER:--gc-sections
                      $<$<BOOL:${HELLO_PACK_RELOCATIONS}>:LINKER:-z,pack-relative-relocs>)
  message(STATUS "HELLO_STATIC: a static PIE, its relative relocations packed (DT_RELR): ${HELLO_PACK_RELOCATIONS}")
  # Start-up's code and data together, in the order it runs (bench/README.md): a GNU ld script per toolchain, traced
  # with one g++ and one C library, and used with no other.
  string(REGEX MATCH "^[0-9]+" _hello_gcc "${CMAKE_CXX_COMPILER_VERSION}")
  file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/hello-glibc.cpp "#include <features.h>\nglibc __GLIBC__ __GLIBC_MINOR__\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_hello_flags} -E -P ${CMAKE_BINARY_DIR}/CMakeFiles/hello-glibc.cpp
                  OUTPUT_VARIABLE _hello_glibc ERROR_QUIET)
  string(REGEX REPLACE ".*glibc ([0-9]+) ([0-9]+).*" "\\1.\\2" _hello_glibc "${_hello_glibc}")
  set(_hello_file ${PROJECT_SOURCE_DIR}/linux/layout-x86_64-gcc${_hello_gcc}-glibc${_hello_glibc}.ld)
  if(HELLO_LAYOUT MATCHES "[.]ld$")
    get_filename_component(_hello_file "${HELLO_LAYOUT}" ABSOLUTE)
    if(NOT EXISTS ${_hello_file})
      message(FATAL_ERROR "HELLO_LAYOUT: no file ${_hello_file}")
    endif()
  endif()
  if(NOT HELLO_LAYOUT)
    message(STATUS "HELLO_LAYOUT: none, because HELLO_LAYOUT is ${HELLO_LAYOUT}")
  elseif(NOT HELLO_TARGET_ARCH STREQUAL "amd64")
    message(STATUS "HELLO_LAYOUT: none, because the layouts are traced on x86-64, and this is ${HELLO_TARGET_ARCH}")
  elseif(NOT HELLO_LINKER MATCHES "^GNU ld" OR HELLO_USES_LIBCXX OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(STATUS "HELLO_LAYOUT: none, because the layouts are GNU ld scripts traced with g++ and libstdc++, and "
                   "${HELLO_LINKER} and ${CMAKE_CXX_COMPILER_ID}'s ${CMAKE_CXX_COMPILER_VERSION} link here")
  elseif(NOT EXISTS ${_hello_file})
    message(STATUS "HELLO_LAYOUT: none, because no layout was traced with g++ ${_hello_gcc} and glibc ${_hello_glibc} "
                   "(tools/layout writes ${_hello_file})")
  else()
    message(STATUS "HELLO_LAYOUT: ${_hello_file}")
    target_link_options(hello PRIVATE LINKER:-T,${_hello_file})
    set_property(TARGET hello APPEND PROPERTY LINK_DEPENDS ${_hello_file})
    set(_hello_layout ${_hello_file})
  endif()
else()
  include(CheckPIESupported)
  check_pie_supported()
  set_property(TARGET hello PROPERTY POSITION_INDEPENDENT_CODE ON)
endif()

# The link map says what went in (the layout's test and the archives' notices read it); the build ID comes from the
# contents; .comment, the toolchain's version strings, serves nothing at run time.
target_link_options(hello PRIVATE LINKER:-Map=${PROJECT_BINARY_DIR}/hello.map LINKER:--build-id=sha1)
add_custom_command(TARGET hello POST_BUILD COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:hello>)

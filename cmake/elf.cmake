# The executable on ELF targets (Linux): linked hardened, optionally static,
# and reproducible from any source or build folder.
if(HELLO_HARDEN)
  # Full RELRO: relocations are done at start-up, then made read-only.
  target_link_options(hello PRIVATE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

# HELLO_STATIC is ON (a static PIE, or a configure error that says why not),
# OFF, or AUTO: a static PIE where the target's C library can make one,
# otherwise a dynamically linked PIE. HELLO_LINK says which it is: static or
# dynamic.
string(TOUPPER "${HELLO_STATIC}" _hello_link_asked)
if(_hello_link_asked STREQUAL "AUTO" AND HELLO_SANITIZE)
  set(_hello_link_asked OFF) # the sanitizer runtimes need a dynamic link
elseif(HELLO_STATIC AND HELLO_SANITIZE)
  message(FATAL_ERROR "HELLO_STATIC and HELLO_SANITIZE do not go together: "
                      "the sanitizer runtimes need a dynamic link.")
endif()

# Links a small C++ program as a static PIE with the given link options;
# sets `out` to the path of the executable, or to "" if it would not link.
function(hello_try_static_pie out name)
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/hello-static-pie)
  file(WRITE ${dir}/probe.cpp "#include <iostream>\nint main() { std::cout << 1; }\n")
  try_compile(
    linked ${dir}/${name}
    SOURCES ${dir}/probe.cpp
    COMPILE_DEFINITIONS -fPIE
    LINK_OPTIONS ${ARGN}
    COPY_FILE ${dir}/${name}.out)
  if(linked)
    set(${out} ${dir}/${name}.out PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(HELLO_LAYOUT "") # the start-up layout, where the link uses it
set(HELLO_LINK dynamic)
if(_hello_link_asked)
  # The linker that the compiler drives, as it names itself: the start-up
  # layout is a GNU ld script, and not every linker can make a static PIE.
  separate_arguments(_hello_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_hello_flags} -Wl,--version
                  OUTPUT_VARIABLE _hello_version ERROR_VARIABLE _hello_version)
  string(REGEX MATCH "(GNU ld|GNU gold|LLD)[^\n]*" HELLO_LINKER "${_hello_version}")
  if(NOT HELLO_LINKER)
    set(HELLO_LINKER "an unknown linker")
  endif()

  if(NOT DEFINED CACHE{HELLO_PACK_RELOCATIONS})
    hello_try_static_pie(plain plain -static-pie)
    if(NOT plain)
      # Either the static libraries are missing (where Debian 12's C library
      # has no rcrt1.o: the static column of linux/targets.txt), or they are
      # there and the linker is the one that cannot (gold rejects
      # --no-dynamic-linker).
      set(missing "")
      foreach(file rcrt1.o libc.a)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_hello_flags} -print-file-name=${file}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}")
          list(APPEND missing ${file})
        endif()
      endforeach()
      if(NOT missing)
        message(FATAL_ERROR "HELLO_STATIC: the linker, ${HELLO_LINKER}, cannot link a static PIE, "
                            "though the static libraries are there: link with GNU ld or lld "
                            "(-fuse-ld=bfd or -fuse-ld=lld), or configure with -DHELLO_STATIC=OFF.")
      endif()
      set(HELLO_STATIC_PIE_MISSING "${missing}" CACHE INTERNAL "What a static PIE link lacks")
    else()
      set(HELLO_STATIC_PIE_MISSING "" CACHE INTERNAL "What a static PIE link lacks")
    endif()
    # Some linkers accept the request and ignore it (binutils 2.40 on arm64
    # only warns): trust the output, not the exit status.
    set(HELLO_PACK_RELOCATIONS OFF CACHE INTERNAL "The linker packs relative relocations")
    if(plain)
      hello_try_static_pie(packed packed -static-pie -Wl,-z,pack-relative-relocs)
      set(relr -1)
      if(packed)
        execute_process(COMMAND ${CMAKE_READELF} -dW ${packed} OUTPUT_VARIABLE dynamic)
        string(FIND "${dynamic}" "(RELR)" relr)
      endif()
      if(relr GREATER -1)
        set(HELLO_PACK_RELOCATIONS ON CACHE INTERNAL "The linker packs relative relocations")
        message(STATUS "HELLO_STATIC: the linker packs relative relocations (DT_RELR)")
      else()
        message(STATUS "HELLO_STATIC: the linker cannot pack relative relocations here")
      endif()
    endif()
  endif()
  if(HELLO_STATIC_PIE_MISSING AND NOT _hello_link_asked STREQUAL "AUTO")
    message(
      FATAL_ERROR
        "HELLO_STATIC: ${CMAKE_CXX_COMPILER} cannot link a static PIE: it finds no "
        "${HELLO_STATIC_PIE_MISSING}. It needs the static C and C++ libraries (Debian: libc6-dev "
        "and libstdc++-12-dev, or libc++-dev and libc++abi-dev for libc++) of a C library that "
        "can make a static PIE (linux/targets.txt says which do); or configure with "
        "-DHELLO_STATIC=AUTO or OFF.")
  elseif(HELLO_STATIC_PIE_MISSING)
    message(STATUS "HELLO_STATIC=AUTO: a dynamically linked PIE, as the C library cannot make "
                   "a static PIE here (no ${HELLO_STATIC_PIE_MISSING})")
  else()
    set(HELLO_LINK static)
  endif()
endif()

if(HELLO_LINK STREQUAL "static")
  # A static PIE keeps address-space randomisation without the dynamic
  # loader's work; dropping unused sections and, where the linker can,
  # packing the relative relocations cut what is left of start-up (see
  # bench/README.md for the figures).
  set(_hello_static_link -static-pie LINKER:--gc-sections)
  if(HELLO_PACK_RELOCATIONS)
    list(APPEND _hello_static_link LINKER:-z,pack-relative-relocs)
  endif()
  # Not POSITION_INDEPENDENT_CODE: its -pie would come after -static-pie on
  # the link line and win.
  target_compile_options(hello PRIVATE -fPIE -ffunction-sections -fdata-sections)
  target_link_options(hello PRIVATE ${_hello_static_link})
  # The code that start-up runs, placed together in the order it runs, so
  # that a few page faults map all of it (bench/README.md). The ordering
  # is traced on the x86-64 build with libstdc++, and written as a GNU ld
  # script; other targets, C++ libraries and linkers keep their own layout.
  # (tools/order-startup links with a layout it is still writing.)
  set(HELLO_STARTUP_LAYOUT ${PROJECT_SOURCE_DIR}/linux/startup-order-x86_64.ld
      CACHE FILEPATH "The start-up layout of the static x86-64 build (HELLO_STARTUP_ORDER)")
  mark_as_advanced(HELLO_STARTUP_LAYOUT)
  set(_hello_order ${HELLO_STARTUP_LAYOUT})
  if(HELLO_STARTUP_ORDER AND HELLO_TARGET_ARCH STREQUAL "amd64")
    if(NOT HELLO_LINKER MATCHES "^GNU ld")
      message(STATUS "HELLO_STARTUP_ORDER: left out, as ${HELLO_LINKER} links here and the "
                     "start-up layout is a GNU ld script")
    elseif(HELLO_USES_LIBCXX)
      message(STATUS "HELLO_STARTUP_ORDER: left out, as the start-up layout is traced with "
                     "libstdc++ and most of what it names is not in a libc++ build")
    else()
      target_link_options(hello PRIVATE LINKER:-T,${_hello_order})
      set_property(TARGET hello APPEND PROPERTY LINK_DEPENDS ${_hello_order})
      set(HELLO_LAYOUT ${_hello_order})
    endif()
  endif()
else()
  include(CheckPIESupported)
  check_pie_supported()
  set_property(TARGET hello PROPERTY POSITION_INDEPENDENT_CODE ON) # ASLR for the executable
endif()

# The link map says what went into the executable: the start-up layout's
# test and the licence notices of the release archives read it.
target_link_options(hello PRIVATE LINKER:-Map=${PROJECT_BINARY_DIR}/hello.map)
# A build ID computed from the contents alone, so that the same sources give
# the same bytes wherever they are built.
target_link_options(hello PRIVATE LINKER:--build-id=sha1)

# The toolchain's version strings (.comment) serve nothing at run time, and
# Debian's packages leave them out.
add_custom_command(TARGET hello POST_BUILD COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
                                                   $<TARGET_FILE:hello>)

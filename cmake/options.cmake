# Build settings shared by the program and its tests, as one interface target.
add_library(hello_options INTERFACE)

if(HELLO_WARNINGS)
  if(MSVC)
    target_compile_options(hello_options INTERFACE /W4 /WX)
  else()
    target_compile_options(
      hello_options
      INTERFACE -Wall
                -Wextra
                -Wpedantic
                -Wconversion
                -Wsign-conversion
                -Wshadow
                -Wold-style-cast
                -Wnon-virtual-dtor
                -Wcast-align
                -Wformat=2
                -Wnull-dereference
                -Wdouble-promotion
                -Werror)
  endif()
endif()

if(HELLO_SANITIZE)
  set(_hello_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
  target_compile_options(hello_options INTERFACE ${_hello_sanitizers})
  target_link_options(hello_options INTERFACE ${_hello_sanitizers})
endif()

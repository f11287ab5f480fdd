# Build settings shared by the program and its tests.
add_library(hello_options INTERFACE)

if(HELLO_WARNINGS AND MSVC)
  # strerror is standard C++; the _s variant that C4996 asks for is not.
  target_compile_options(hello_options INTERFACE /W4 /WX)
  target_compile_definitions(hello_options INTERFACE _CRT_SECURE_NO_WARNINGS)
elseif(HELLO_WARNINGS)
  target_compile_options(
    hello_options INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
                            -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wnull-dereference -Wdouble-promotion -Werror)
endif()

if(HELLO_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "HELLO_SANITIZE needs GCC or clang: MSVC has no UndefinedBehaviorSanitizer")
  endif()
  set(_hello_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(hello_options INTERFACE ${_hello_sanitizers})
  target_link_options(hello_options INTERFACE ${_hello_sanitizers})
endif()

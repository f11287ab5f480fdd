# The situations that run-hello.cmake runs hello.exe in under Wine, and what
# a user must see in each. Included by the tests' CMakeLists.txt, for the
# names in windows_cases, and by run-hello.cmake with CASE set, for that
# case's want_* and sink (file, pipe, closed or a device) and args.
#
# Not run here, as Wine cannot show what Windows does:
# - stdout and stderr both closed: Wine hands the numbers of the closed
#   descriptors to its own server connections, so the program's writes land
#   there and succeed;
# - a pipe whose reader has gone: the status is 1 as it should be, but Wine
#   gives the error as "Invalid argument", not the reason Windows would give.
set(windows_cases "")
set(greeting "Hello, World!\r\n") # text mode turns the newline into CR LF

# windows_case(NAME SINK STATUS STDOUT STDERR [ARGUMENT...])
function(windows_case name sink status out err)
  set(windows_cases ${windows_cases} ${name} PARENT_SCOPE)
  if(DEFINED CASE AND name STREQUAL CASE)
    set(sink ${sink} PARENT_SCOPE)
    set(want_status ${status} PARENT_SCOPE)
    set(want_out "${out}" PARENT_SCOPE)
    set(want_err "${err}" PARENT_SCOPE)
    set(args "${ARGN}" PARENT_SCOPE)
  endif()
endfunction()

windows_case(file file 0 "${greeting}" "")
windows_case(pipe pipe 0 "${greeting}" "")
windows_case(arguments file 0 "${greeting}" "" --help "" "/?" - "two words" "\"quoted\"" "%PATH%"
             "ünïcödé")
windows_case(device-full /dev/full 1 "" "hello: write error: No space left on device\r\n")
windows_case(stdout-closed closed 1 "" "hello: write error: Bad file descriptor\r\n")

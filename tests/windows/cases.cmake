# The situations that run-hello.cmake runs hello.exe in under Wine: each a
# row of the behaviour table (tests/behaviour.txt), with the sink of its
# standard output (file, pipe, closed or a device) and its arguments.
# Included by the tests' CMakeLists.txt, for the names in windows_cases, and
# by run-hello.cmake with CASE set, for that case's sink and args.
#
# Not run here, as Wine cannot show what Windows does:
# - stdout and stderr both closed: Wine hands the numbers of the closed
#   descriptors to its own server connections, so the program's writes land
#   there and succeed;
# - a pipe whose reader has gone: the status is 1 as it should be, but Wine
#   gives the error as "Invalid argument", not the reason Windows would give.
set(windows_cases "")

# windows_case(SITUATION SINK [ARGUMENT...])
function(windows_case name sink)
  set(windows_cases ${windows_cases} ${name} PARENT_SCOPE)
  if(DEFINED CASE AND name STREQUAL CASE)
    set(sink ${sink} PARENT_SCOPE)
    set(args "${ARGN}" PARENT_SCOPE)
  endif()
endfunction()

windows_case(file file)
windows_case(pipe pipe)
windows_case(arguments file --help "" "/?" - "two words" "\"quoted\"" "%PATH%" "ünïcödé")
windows_case(full /dev/full)
windows_case(closed closed)

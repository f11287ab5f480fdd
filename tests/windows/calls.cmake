# Runs hello.exe under Wine with every call into Windows's DLLs logged
# (WINEDEBUG=+relay), and checks what it asks of the system: one WriteFile
# of the whole line to the standard output handle, the close of that handle,
# then the exit; nothing written to standard error, nothing read from
# standard input.
#
#   cmake -DEMULATOR=wine -DHELLO=hello.exe -DWORK=dir -P calls.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../behaviour.cmake)

file(MAKE_DIRECTORY "${WORK}")
set(log "${WORK}/calls.log")
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEDEBUG=+loaddll,+relay ${EMULATOR} ${HELLO}
                OUTPUT_FILE "${WORK}/calls.out" ERROR_FILE "${log}" RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hello.exe under relay logging: status ${status}, want 0")
endif()

# Wine's own processes, started beside hello.exe, log their calls into the
# same stream. Thread numbers are unique across processes, and hello.exe has
# one thread: the one that loaded it.
get_filename_component(exe "${HELLO}" NAME)
file(STRINGS "${log}" loaded REGEX "^[0-9a-f]+:trace:loaddll:.*Loaded L\".*\\\\${exe}\"")
if(NOT loaded MATCHES "^([0-9a-f]+):")
  message(FATAL_ERROR "the log (${log}) does not say which thread loaded ${exe}")
endif()
set(thread ${CMAKE_MATCH_1})

# The calls, in order, as "stdout WriteFile 15", "stdout CloseHandle", "exit": the
# standard handles are told apart by what GetStdHandle returned for each.
file(STRINGS "${log}" lines REGEX "^${thread}:(Call|Ret) ")
set(names_fffffff6 stdin)
set(names_fffffff5 stdout)
set(names_fffffff4 stderr)
set(asked "")
set(calls "")
foreach(line IN LISTS lines)
  if(line MATCHES "Call KERNEL32\\.GetStdHandle\\(([0-9a-f]+)\\)")
    set(asked ${names_${CMAKE_MATCH_1}})
  elseif(asked AND line MATCHES "Ret  KERNEL32\\.GetStdHandle\\(\\) retval=([0-9a-f]+)")
    set(handle_${CMAKE_MATCH_1} ${asked})
    set(asked "")
  elseif(line MATCHES "Call KERNEL32\\.(WriteFile|ReadFile)\\(([0-9a-f]+),[0-9a-f]+,([0-9a-f]+)")
    if(DEFINED handle_${CMAKE_MATCH_2})
      math(EXPR size "0x${CMAKE_MATCH_3}")
      list(APPEND calls "${handle_${CMAKE_MATCH_2}} ${CMAKE_MATCH_1} ${size}")
    endif()
  elseif(line MATCHES "Call KERNEL32\\.CloseHandle\\(([0-9a-f]+)\\)")
    if(DEFINED handle_${CMAKE_MATCH_1})
      list(APPEND calls "${handle_${CMAKE_MATCH_1}} CloseHandle")
      unset(handle_${CMAKE_MATCH_1}) # Windows may hand the number out again
    endif()
  elseif(line MATCHES "Call (msvcrt\\.exit|KERNEL32\\.ExitProcess)\\(")
    list(APPEND calls "exit")
    break()
  endif()
endforeach()

hello_behaviour(file line CRLF)
string(LENGTH "${line_out}" size)
set(want "stdout WriteFile ${size};stdout CloseHandle;exit")
if(NOT calls STREQUAL want)
  string(REPLACE ";" "\n  " calls "${calls}")
  string(REPLACE ";" "\n  " want "${want}")
  message(FATAL_ERROR "${line_where}: hello.exe's calls on its standard handles:\n  ${calls}\nwant:\n  ${want}\n"
                      "(the whole log: ${log})")
endif()
message(STATUS "one WriteFile of ${size} bytes to stdout, then its CloseHandle, then exit")

# Runs hello.exe under Wine in one situation, named by CASE, and checks what a
# user sees there against the behaviour table: the bytes on standard output
# and error (each line ending in CR LF, as text mode writes it), and the status.
#
#   cmake -DEMULATOR=wine -DHELLO=hello.exe -DCASE=file -DWORK=dir -P run-hello.cmake
#
# The cases are in cases.cmake.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/cases.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../behaviour.cmake)
if(NOT DEFINED sink)
  message(FATAL_ERROR "unknown CASE '${CASE}': cases.cmake has ${windows_cases}")
endif()
hello_behaviour(${CASE} want CRLF)
string(HEX "${want_out}" want_out)

# Both streams are read back from files: a captured variable would lose the
# CR of each CR LF, the very bytes under test.
set(command ${EMULATOR} ${HELLO} ${args})
set(out_file "${WORK}/${CASE}.out")
set(err_file "${WORK}/${CASE}.err")
file(MAKE_DIRECTORY "${WORK}")
file(REMOVE "${out_file}" "${err_file}")
if(sink STREQUAL "pipe")
  # The program writes into a pipe; cat copies what arrives into the file.
  execute_process(COMMAND ${command} COMMAND cat OUTPUT_FILE "${out_file}"
                  ERROR_FILE "${err_file}" RESULTS_VARIABLE statuses TIMEOUT 60)
  list(GET statuses 0 status)
elseif(sink STREQUAL "closed")
  execute_process(COMMAND sh -c [[exec >&- && exec "$@"]] sh ${command}
                  ERROR_FILE "${err_file}" RESULT_VARIABLE status TIMEOUT 60)
else()
  if(sink STREQUAL "file")
    set(sink "${out_file}")
  endif()
  execute_process(COMMAND ${command} OUTPUT_FILE "${sink}" ERROR_FILE "${err_file}"
                  RESULT_VARIABLE status TIMEOUT 60)
endif()

set(out "")
if(EXISTS "${out_file}")
  file(READ "${out_file}" out HEX)
endif()
file(READ "${err_file}" err HEX)
string(HEX "${want_err}" want_err)

set(failed "")
if(NOT status STREQUAL want_status)
  string(APPEND failed "status: got '${status}', want ${want_status}\n")
endif()
if(NOT out STREQUAL want_out)
  string(APPEND failed "stdout (hex): got '${out}', want '${want_out}'\n")
endif()
if(NOT err STREQUAL want_err)
  string(APPEND failed "stderr (hex): got '${err}', want '${want_err}'\n")
endif()
if(failed)
  message(FATAL_ERROR "${want_where}: hello.exe under Wine:\n${failed}")
endif()

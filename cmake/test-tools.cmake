# Tools that some tests need but a plain build does not. By default a missing
# one only makes its tests skip, saying so; with HELLO_REQUIRE_TEST_TOOLS (as
# CI configures) it is an error that names the package to install.
#
#   hello_find_test_tool(VAR program package "the tests that use it")
function(hello_find_test_tool var program package purpose)
  find_program(${var} ${program})
  if(NOT ${var})
    _hello_test_tool_missing(${program} ${package} "${purpose}")
  endif()
endfunction()

# The same for a module of Debian's own Python, /usr/bin/python3, which VAR
# names where the module is there.
#
#   hello_find_python_module(VAR module package "the tests that use it")
function(hello_find_python_module var module package purpose)
  execute_process(COMMAND /usr/bin/python3 -c "import ${module}" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${var} /usr/bin/python3 PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
    _hello_test_tool_missing("Python's ${module}" ${package} "${purpose}")
  endif()
endfunction()

function(_hello_test_tool_missing what package purpose)
  if(HELLO_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "${what}, which ${purpose} use, was not found: apt-get install ${package}")
  endif()
  message(STATUS "${what} not found, so ${purpose} will skip (apt-get install ${package})")
endfunction()

# Adds a test that runs COMMAND, which needs the tool that
# hello_find_test_tool stored in VAR; where the tool is missing, the test
# skips and says so.
#
#   hello_add_tool_test(NAME VAR COMMAND...)
function(hello_add_tool_test name var)
  if(${var})
    add_test(NAME ${name} COMMAND ${ARGN})
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${var} is not installed: not run")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "not installed")
  endif()
endfunction()

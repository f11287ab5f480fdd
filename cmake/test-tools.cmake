# Tools that some tests need but a plain build does not. By default a missing
# one only makes its tests skip, saying so; with HELLO_REQUIRE_TEST_TOOLS (as
# CI configures) it is an error that names the package to install.
#
#   hello_find_test_tool(VAR program package "the tests that use it")
function(hello_find_test_tool var program package purpose)
  find_program(${var} ${program})
  if(${var})
    return()
  endif()
  if(HELLO_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "${program}, which ${purpose} use, was not found: "
                        "apt-get install ${package}")
  endif()
  message(STATUS "${program} not found, so ${purpose} will skip (apt-get install ${package})")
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

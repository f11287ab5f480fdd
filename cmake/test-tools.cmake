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

# The real Codex CLI (tests/agents/codex) runs against relayden-testserver with the
# configuration our installer wrote; relayden-provision-tool does the install.
function(relayden_add_codex_test)
  find_program(RELAYDEN_CODEX_NODE node)
  set(codex_dir ${CMAKE_CURRENT_SOURCE_DIR}/agents/codex)
  if(NOT TARGET relayden-testserver OR NOT TARGET relayden-provision-tool OR NOT RELAYDEN_CODEX_NODE
     OR NOT EXISTS ${codex_dir}/node_modules/.bin/codex)
    message(STATUS "Codex test skipped: needs node, relayden-testserver, relayden-provision-tool and npm install")
    return()
  endif()
  add_test(NAME agents.codex
           COMMAND ${RELAYDEN_CODEX_NODE} --test ${codex_dir}/codex.test.mjs
           WORKING_DIRECTORY ${codex_dir})
  set_tests_properties(agents.codex PROPERTIES
    TIMEOUT 240
    LABELS "agents;node"
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>")
endfunction()
cmake_language(DEFER CALL relayden_add_codex_test)

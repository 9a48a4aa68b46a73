# The real Continue CLI (tests/agents/continue) loads what the Continue installer wrote.
function(relayden_add_continue_cli_test)
  set(continue_dir ${RELAYDEN_AGENTS_DIR}/continue)
  if(NOT TARGET relayden-provision-tool OR NOT RELAYDEN_NODE_PROGRAM OR NOT EXISTS ${RELAYDEN_AGENTS_DIR}/node_modules)
    message(STATUS "Continue CLI test skipped: needs node, relayden-provision-tool and npm install")
    return()
  endif()
  add_test(NAME agents.continue
           COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${continue_dir}/continue.test.mjs
           WORKING_DIRECTORY ${continue_dir})
  set_tests_properties(agents.continue PROPERTIES
    TIMEOUT 600
    LABELS "agents;node"
    ENVIRONMENT "RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>")
endfunction()
cmake_language(DEFER CALL relayden_add_continue_cli_test)

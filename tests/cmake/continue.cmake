# The real Continue CLI (tests/agents/continue) loads what the Continue installer wrote.
function(relayden_add_continue_cli_test)
  find_program(RELAYDEN_CONTINUE_NODE node)
  set(continue_dir ${CMAKE_CURRENT_SOURCE_DIR}/agents/continue)
  if(NOT TARGET relayden-provision-tool OR NOT RELAYDEN_CONTINUE_NODE OR NOT EXISTS ${continue_dir}/node_modules)
    message(STATUS "Continue CLI test skipped: needs node, relayden-provision-tool and npm install")
    return()
  endif()
  add_test(NAME agents.continue
           COMMAND ${RELAYDEN_CONTINUE_NODE} --test ${continue_dir}/continue.test.mjs
           WORKING_DIRECTORY ${continue_dir})
  set_tests_properties(agents.continue PROPERTIES
    TIMEOUT 400
    LABELS "agents;node"
    ENVIRONMENT "RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>")
endfunction()
cmake_language(DEFER CALL relayden_add_continue_cli_test)

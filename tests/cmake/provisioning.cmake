# Real coding agents from npm (tests/agents/provisioning) read what the installers wrote.
add_executable(relayden-provision-tool ${CMAKE_CURRENT_SOURCE_DIR}/agents/provisioning/ProvisionTool.cpp)
target_link_libraries(relayden-provision-tool PRIVATE relayden_core)

function(relayden_add_agent_tests)
  set(agents_dir ${RELAYDEN_AGENTS_DIR}/provisioning)
  if(NOT TARGET relayden-testserver OR NOT RELAYDEN_NODE_PROGRAM OR NOT EXISTS ${RELAYDEN_AGENTS_DIR}/node_modules)
    message(STATUS "Agent configuration tests skipped: needs node, relayden-testserver and npm install")
    return()
  endif()
  foreach(agent pi opencode kilo)
    add_test(NAME agents.${agent}
             COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${agents_dir}/agents.test.mjs
             WORKING_DIRECTORY ${agents_dir})
    set_tests_properties(agents.${agent} PROPERTIES
      # Each agent answers several homes, one Node program apiece: room for a loaded machine.
      TIMEOUT 900
      PROCESSORS 2
      LABELS "agents;node"
      ENVIRONMENT "RELAYDEN_AGENT=${agent};RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>")
  endforeach()
endfunction()
cmake_language(DEFER CALL relayden_add_agent_tests)

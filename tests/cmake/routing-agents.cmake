# Real coding agents from npm (Cline CLI, Codex CLI; tests/agents/routing) against
# relayden-testserver and the real bridge program with a scripted agent.
function(relayden_add_routing_agent_tests)
  find_program(RELAYDEN_AGENTS_NODE node)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/agents/routing)
  if(NOT TARGET relayden-testserver OR NOT RELAYDEN_AGENTS_NODE)
    message(STATUS "Real-agent routing tests skipped: needs node and relayden-testserver")
    return()
  endif()
  add_test(NAME node.routing_real_agents
           COMMAND ${RELAYDEN_AGENTS_NODE} --test ${dir}/real-agents.test.mjs
           WORKING_DIRECTORY ${dir})
  set_tests_properties(node.routing_real_agents PROPERTIES
    TIMEOUT 300
    LABELS "node;e2e"
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>")
endfunction()
cmake_language(DEFER CALL relayden_add_routing_agent_tests)

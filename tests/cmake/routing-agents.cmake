# Real coding agents from npm (Cline CLI, Codex CLI; tests/agents, installed by
# scripts/setup.sh) against relayden-testserver and the real bridge program with a scripted agent.
function(relayden_add_routing_agent_tests)
  if(NOT RELAYDEN_NODE_PROGRAM OR NOT TARGET relayden-testserver)
    message(STATUS "Real-agent routing tests skipped: needs node and relayden-testserver")
    return()
  endif()
  relayden_add_node_suite(routing_real_agents real-agents.test.mjs 300
    DIRECTORY ${RELAYDEN_AGENTS_DIR}/routing ENV "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>")
endfunction()
cmake_language(DEFER CALL relayden_add_routing_agent_tests)

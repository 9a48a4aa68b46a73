# Real coding agents from npm (Cline CLI, Codex CLI; tests/agents, installed by
# scripts/setup.sh) against relayden-testserver and the real bridge program with a scripted
# agent. Labelled as the other real agents: "agents", and "node", which they run under.
function(relayden_add_routing_agent_tests)
  if(NOT RELAYDEN_NODE_PROGRAM OR NOT TARGET relayden-testserver OR NOT EXISTS ${RELAYDEN_AGENTS_DIR}/node_modules)
    message(STATUS "Real-agent routing tests skipped: needs node, relayden-testserver and npm install")
    return()
  endif()
  set(routing_dir ${RELAYDEN_AGENTS_DIR}/routing)
  add_test(NAME agents.routing
           COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${routing_dir}/real-agents.test.mjs
           WORKING_DIRECTORY ${routing_dir})
  set_tests_properties(agents.routing PROPERTIES
    TIMEOUT 300
    LABELS "agents;node"
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>")
endfunction()
cmake_language(DEFER CALL relayden_add_routing_agent_tests)

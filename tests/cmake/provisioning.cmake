# Real coding agents from npm (tests/agents/provisioning) read what the installers wrote.
add_executable(relayden-provision-tool ${CMAKE_CURRENT_SOURCE_DIR}/agents/provisioning/ProvisionTool.cpp)
target_link_libraries(relayden-provision-tool PRIVATE relayden_core)

foreach(agent pi opencode kilo)
  # Each agent answers several homes, one Node program apiece: room for a loaded machine.
  relayden_add_agent_test(agents.${agent} provisioning agents.test.mjs 900 PROCESSORS 2 ENV "RELAYDEN_AGENT=${agent}")
endforeach()

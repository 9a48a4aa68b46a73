# Real coding agents installed from npm (one package folder for all, tests/agents, which
# scripts/setup.sh installs), labelled "agents" and "node": they read the configuration our
# installers wrote, or carry out a scripted agent's tool calls with their own tools, and send
# their requests to relayden-testserver.
set(RELAYDEN_AGENTS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/agents)

# Installs and reads statuses over a given home, as the window would (tests/agents/provisioning).
add_executable(relayden-provision-tool ${RELAYDEN_AGENTS_DIR}/provisioning/ProvisionTool.cpp)
target_link_libraries(relayden-provision-tool PRIVATE relayden_core)

# relayden_add_agent_test(<name> <dir> <script> <timeout> [PROCESSORS n] [ENV var=value...]):
# tests/agents/<dir>/<script> under Node, given the test server and the provisioning tool.
function(relayden_add_agent_test name dir script timeout)
  cmake_parse_arguments(PARSE_ARGV 4 agent "" "PROCESSORS" "ENV")
  if(NOT RELAYDEN_NODE_PROGRAM OR NOT EXISTS ${RELAYDEN_AGENTS_DIR}/node_modules)
    message(STATUS "${name} skipped: needs node and npm install in tests/agents (scripts/setup.sh)")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${script}
           WORKING_DIRECTORY ${RELAYDEN_AGENTS_DIR}/${dir})
  set(environment "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>"
    "RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>" ${agent_ENV})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "agents;node" ENVIRONMENT "${environment}")
  if(agent_PROCESSORS)
    set_tests_properties(${name} PROPERTIES PROCESSORS ${agent_PROCESSORS})
  endif()
endfunction()

# pi, OpenCode and Kilo list our models and answer a prompt through the server, from several
# homes apiece (one Node program each: room for a loaded machine).
foreach(agent pi opencode kilo)
  relayden_add_agent_test(agents.${agent} provisioning agents.test.mjs 1500 PROCESSORS 2 ENV "RELAYDEN_AGENT=${agent}")
endforeach()
# The Codex and Cline CLIs answer through the server with the configuration our installers wrote.
foreach(agent codex cline)
  relayden_add_agent_test(agents.${agent} installers agents.test.mjs 400 ENV "RELAYDEN_AGENT=${agent}")
endforeach()
# Codex alone, offline: config.toml as users keep it, read back by Codex after an install.
relayden_add_agent_test(agents.codex-config installers codex-config.test.mjs 400)
# The Continue CLI loads what the Continue installer wrote.
relayden_add_agent_test(agents.continue continue continue.test.mjs 600)
# The Cline and Codex CLIs carry out a scripted agent's tool calls with their own tools.
relayden_add_agent_test(agents.routing routing real-agents.test.mjs 300)

# The real Codex and Cline CLIs (tests/agents/installers) run against relayden-testserver
# with the configuration our installers wrote; relayden-provision-tool does the install.
foreach(agent codex cline)
  relayden_add_agent_test(agents.${agent} installers agents.test.mjs 400 ENV "RELAYDEN_AGENT=${agent}")
endforeach()
# Codex alone, offline: config.toml as users keep it, read back by Codex after an install.
relayden_add_agent_test(agents.codex-config installers codex-config.test.mjs 400)

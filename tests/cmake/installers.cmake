# The real Codex and Cline CLIs (tests/agents/installers) run against relayden-testserver
# with the configuration our installers wrote; relayden-provision-tool does the install.
function(relayden_add_installer_agent_tests)
  set(agents_dir ${RELAYDEN_AGENTS_DIR}/installers)
  if(NOT TARGET relayden-testserver OR NOT TARGET relayden-provision-tool OR NOT RELAYDEN_NODE_PROGRAM
     OR NOT EXISTS ${RELAYDEN_AGENTS_DIR}/node_modules)
    message(STATUS "Codex and Cline tests skipped: needs node, relayden-testserver, relayden-provision-tool and npm install")
    return()
  endif()
  foreach(agent codex cline)
    add_test(NAME agents.${agent}
             COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${agents_dir}/agents.test.mjs
             WORKING_DIRECTORY ${agents_dir})
    set_tests_properties(agents.${agent} PROPERTIES
      TIMEOUT 400
      LABELS "agents;node"
      ENVIRONMENT "RELAYDEN_AGENT=${agent};RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>")
  endforeach()
  # Codex alone, offline: config.toml as users keep it, read back by Codex after an install.
  add_test(NAME agents.codex-config
           COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${agents_dir}/codex-config.test.mjs
           WORKING_DIRECTORY ${agents_dir})
  set_tests_properties(agents.codex-config PROPERTIES
    TIMEOUT 400
    LABELS "agents;node"
    ENVIRONMENT "RELAYDEN_PROVISION_TOOL=$<TARGET_FILE:relayden-provision-tool>")
endfunction()
cmake_language(DEFER CALL relayden_add_installer_agent_tests)

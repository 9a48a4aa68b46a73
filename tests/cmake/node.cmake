# Every node suite, label "node": the bridge program's own tests in tests/node/bridge
# (under node and, when scripts/setup.sh installed it, Bun) and the suites in
# tests/node that run real clients against relayden-testserver. Registered once every fragment is
# read, whichever fragment defines the test server.

# relayden_add_node_suite(<name> <test files> <timeout> [DIRECTORY dir] [ENV var=value...])
function(relayden_add_node_suite name files timeout)
  cmake_parse_arguments(PARSE_ARGV 3 suite "" "DIRECTORY" "ENV")
  if(NOT suite_DIRECTORY)
    set(suite_DIRECTORY ${RELAYDEN_TESTS_DIR}/node)
  endif()
  add_test(NAME node.${name} COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${files} WORKING_DIRECTORY ${suite_DIRECTORY})
  set_tests_properties(node.${name} PROPERTIES LABELS node TIMEOUT ${timeout} ENVIRONMENT "${suite_ENV}")
endfunction()

function(relayden_add_node_suites)
  if(NOT RELAYDEN_NODE_PROGRAM)
    message(STATUS "Node suites skipped: node not found")
    return()
  endif()

  set(bridge_tests ${RELAYDEN_TESTS_DIR}/node/bridge)
  file(GLOB bridge_test_files CONFIGURE_DEPENDS RELATIVE ${bridge_tests} ${bridge_tests}/*.test.mjs)
  relayden_add_node_suite(bridge_program "${bridge_test_files}" 180 DIRECTORY ${bridge_tests})
  set(bun ${bridge_tests}/node_modules/.bin/bun)
  if(EXISTS ${bun})
    relayden_add_node_suite(bridge_program_bun "${bridge_test_files}" 180 DIRECTORY ${bridge_tests}
      ENV "BRIDGE_RUNTIME=${bun}")
  else()
    message(STATUS "Bun is not installed for the bridge tests; run scripts/setup.sh to add it")
  endif()

  if(NOT TARGET relayden-testserver)
    message(STATUS "Node client suites skipped: no relayden-testserver target")
    return()
  endif()
  set(server "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>")
  set(fixtures ${RELAYDEN_TESTS_DIR}/fixtures)
  relayden_add_node_suite(testserver testserver.test.mjs 120 ENV ${server})
  relayden_add_node_suite(testserver_bridge testserver-bridge.test.mjs 120
    ENV ${server} "RELAYDEN_BRIDGE_SCENARIO_FIXTURE=${fixtures}/agent/bridge-scenario.json")
  relayden_add_node_suite(chat_clients chat-clients.test.mjs 120
    ENV ${server} "RELAYDEN_CHAT_SCRIPT=${fixtures}/chat/client-script.json")
  relayden_add_node_suite(responses_clients responses-clients.test.mjs 120
    ENV ${server} "RELAYDEN_RESPONSES_SCRIPT=${fixtures}/responses/agent-script.json")
  relayden_add_node_suite(e2e_bridge e2e-bridge.test.mjs 180
    ENV ${server} "RELAYDEN_E2E_SCENARIO=${fixtures}/e2e/scenario.json")
  relayden_add_node_suite(e2e_load e2e-load.test.mjs 240
    ENV ${server} "RELAYDEN_E2E_SCENARIO=${fixtures}/e2e/scenario.json")
endfunction()
cmake_language(DEFER CALL relayden_add_node_suites)

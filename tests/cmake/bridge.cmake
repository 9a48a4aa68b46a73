# The bridge program's own tests: node's test runner, once with the bridge under
# node and, when Bun is installed for them (scripts/setup.sh), once under Bun.
find_program(RELAYDEN_NODE_PROGRAM node)
set(RELAYDEN_BRIDGE_TESTS_DIR ${CMAKE_SOURCE_DIR}/scripts/bridge-tests)
file(GLOB RELAYDEN_BRIDGE_TEST_FILES CONFIGURE_DEPENDS RELATIVE ${RELAYDEN_BRIDGE_TESTS_DIR}
  ${RELAYDEN_BRIDGE_TESTS_DIR}/*.test.mjs)

if(RELAYDEN_NODE_PROGRAM AND RELAYDEN_BRIDGE_TEST_FILES)
  add_test(NAME bridge_program_node
    COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${RELAYDEN_BRIDGE_TEST_FILES}
    WORKING_DIRECTORY ${RELAYDEN_BRIDGE_TESTS_DIR})
  set_tests_properties(bridge_program_node PROPERTIES TIMEOUT 180)

  set(RELAYDEN_BUN_PROGRAM ${RELAYDEN_BRIDGE_TESTS_DIR}/node_modules/.bin/bun)
  if(EXISTS ${RELAYDEN_BUN_PROGRAM})
    add_test(NAME bridge_program_bun
      COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${RELAYDEN_BRIDGE_TEST_FILES}
      WORKING_DIRECTORY ${RELAYDEN_BRIDGE_TESTS_DIR})
    set_tests_properties(bridge_program_bun PROPERTIES TIMEOUT 180
      ENVIRONMENT "BRIDGE_RUNTIME=${RELAYDEN_BUN_PROGRAM}")
  else()
    message(STATUS "Bun is not installed for the bridge tests; run scripts/setup.sh to add it")
  endif()
endif()

# End to end through relayden-testserver, registered once every fragment is read.
function(relayden_add_bridge_end_to_end_test)
  if(NOT TARGET relayden-testserver OR NOT RELAYDEN_NODE_PROGRAM)
    message(STATUS "Bridge end-to-end test skipped: needs node and relayden-testserver")
    return()
  endif()
  add_test(NAME bridge_testserver_end_to_end
    COMMAND ${RELAYDEN_NODE_PROGRAM} --test ${CMAKE_CURRENT_SOURCE_DIR}/integration/agent/node/testserver-bridge.test.mjs)
  set_tests_properties(bridge_testserver_end_to_end PROPERTIES TIMEOUT 120
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_BRIDGE_SCENARIO_FIXTURE=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/agent/bridge-scenario.json")
endfunction()
cmake_language(DEFER CALL relayden_add_bridge_end_to_end_test)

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

# The official openai package, run by node against relayden-testserver: the Responses API.
# Registered once the whole tests folder is read, whichever fragment defines the test server.
function(relayden_add_responses_node_tests)
  find_program(RELAYDEN_NODE node)
  if(NOT TARGET relayden-testserver OR NOT RELAYDEN_NODE)
    message(STATUS "Responses node tests skipped: needs node and relayden-testserver")
    return()
  endif()
  add_test(NAME node.responses_clients
           COMMAND ${RELAYDEN_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/node/responses-clients.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/node)
  set_tests_properties(node.responses_clients PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_RESPONSES_SCRIPT=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/responses/agent-script.json")
endfunction()
cmake_language(DEFER CALL relayden_add_responses_node_tests)

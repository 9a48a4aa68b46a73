# The whole chain under real clients: node runs the openai and ai packages
# against relayden-testserver, which runs the real bridge with the scripted driver.
function(relayden_add_e2e_tests)
  find_program(RELAYDEN_E2E_NODE node)
  if(NOT TARGET relayden-testserver OR NOT RELAYDEN_E2E_NODE)
    message(STATUS "End-to-end client tests skipped: needs node and relayden-testserver")
    return()
  endif()
  add_test(NAME node.e2e_bridge
           COMMAND ${RELAYDEN_E2E_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/node/e2e-bridge.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/node)
  set_tests_properties(node.e2e_bridge PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_E2E_SCENARIO=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/e2e/scenario.json")
  add_test(NAME node.e2e_load
           COMMAND ${RELAYDEN_E2E_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/node/e2e-load.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/node)
  set_tests_properties(node.e2e_load PROPERTIES
    TIMEOUT 240
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_E2E_SCENARIO=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/e2e/scenario.json")
endfunction()
cmake_language(DEFER CALL relayden_add_e2e_tests)

# Chat completions and legacy completions checked with real clients (the openai
# package, and ai with @ai-sdk/openai-compatible) run by node against
# relayden-testserver, which replays a scripted agent (--script).
function(relayden_add_chat_client_tests)
  if(NOT TARGET relayden-testserver)
    message(STATUS "Chat node tests skipped: no relayden-testserver target")
    return()
  endif()
  target_sources(relayden-testserver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/lib/ScriptedHarness.cpp)
  target_include_directories(relayden-testserver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  find_program(RELAYDEN_NODE node)
  if(NOT RELAYDEN_NODE)
    message(STATUS "Chat node tests skipped: node not found")
    return()
  endif()
  add_test(NAME node.chat_clients
           COMMAND ${RELAYDEN_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/node/chat-clients.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/node)
  set_tests_properties(node.chat_clients PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "RELAYDEN_TESTSERVER=$<TARGET_FILE:relayden-testserver>;RELAYDEN_CHAT_SCRIPT=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/chat/client-script.json")
endfunction()
cmake_language(DEFER CALL relayden_add_chat_client_tests)

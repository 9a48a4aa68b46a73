# The loopback server's test executable.

add_executable(relayden-testserver
  ${CMAKE_CURRENT_SOURCE_DIR}/testserver/main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/testserver/TestServerHarness.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/testlib/ScriptedHarness.cpp)
target_include_directories(relayden-testserver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(relayden-testserver PRIVATE relayden_server_program)
add_dependencies(relayden_tests relayden-testserver relayden-server)

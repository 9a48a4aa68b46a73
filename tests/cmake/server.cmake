# The loopback server's test executable and the parser fuzzer (label "fuzz").

add_executable(relayden-testserver
  ${CMAKE_CURRENT_SOURCE_DIR}/testserver/main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/testserver/TestServerHarness.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/testlib/ScriptedHarness.cpp)
target_include_directories(relayden-testserver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(relayden-testserver PRIVATE relayden_server_program)
add_dependencies(relayden_tests relayden-testserver relayden-server)

if(RELAYDEN_FUZZ)
  # libFuzzer needs clang; the project may be configured with g++, so the target is
  # built by invoking clang++ directly on the parser's sources.
  find_program(RELAYDEN_CLANGXX NAMES clang++ clang++-14)
  if(NOT RELAYDEN_CLANGXX)
    message(WARNING "RELAYDEN_FUZZ is on but clang++ was not found; the parser fuzzer is not built")
  else()
    set(fuzz_sources
      ${CMAKE_SOURCE_DIR}/fuzz/HTTPParserFuzz.cpp
      ${CMAKE_SOURCE_DIR}/src/core/http/HTTPParser.cpp
      ${CMAKE_SOURCE_DIR}/src/core/support/Text.cpp)
    set(fuzz_binary ${CMAKE_BINARY_DIR}/fuzz/http_parser_fuzz)
    add_custom_command(OUTPUT ${fuzz_binary}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
      COMMAND ${RELAYDEN_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
              -I${CMAKE_SOURCE_DIR}/src/core ${fuzz_sources} -licui18n -licuuc -licudata -o ${fuzz_binary}
      DEPENDS ${fuzz_sources} ${CMAKE_SOURCE_DIR}/src/core/http/HTTPParser.h
      COMMENT "Building the HTTP parser fuzzer with clang"
      VERBATIM)
    add_custom_target(http_parser_fuzz ALL DEPENDS ${fuzz_binary})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/corpus)
    add_test(NAME fuzz.http_parser
      COMMAND ${fuzz_binary} -max_total_time=30 -timeout=10 -rss_limit_mb=2048
              ${CMAKE_BINARY_DIR}/fuzz/corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/http)
    set_tests_properties(fuzz.http_parser PROPERTIES TIMEOUT 180 LABELS fuzz)
  endif()
endif()

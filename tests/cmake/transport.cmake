# The direct transport's fuzzer (label "fuzz"): the agent service's bytes through
# the envelope splitters and the frame decoder.

if(RELAYDEN_FUZZ)
  # libFuzzer needs clang; the project may be configured with g++, so the target is
  # built by invoking clang++ directly on the sources it needs.
  find_program(RELAYDEN_CLANGXX NAMES clang++ clang++-14)
  if(NOT RELAYDEN_CLANGXX)
    message(WARNING "RELAYDEN_FUZZ is on but clang++ was not found; the transport fuzzer is not built")
  else()
    set(transport_fuzz_sources
      ${CMAKE_SOURCE_DIR}/fuzz/TransportFramesFuzz.cpp
      ${CMAKE_SOURCE_DIR}/src/core/transport/Proto.cpp
      ${CMAKE_SOURCE_DIR}/src/core/transport/ConnectProto.cpp
      ${CMAKE_SOURCE_DIR}/src/core/transport/CursorSDKToolSpec.cpp
      ${CMAKE_SOURCE_DIR}/src/core/transport/CursorSDKFrameDecoder.cpp
      ${CMAKE_SOURCE_DIR}/src/core/model/RelaydenError.cpp
      ${CMAKE_SOURCE_DIR}/src/core/model/AgentRecords.cpp
      ${CMAKE_SOURCE_DIR}/src/core/support/JSONValue.cpp
      ${CMAKE_SOURCE_DIR}/src/core/support/JSONWriter.cpp
      ${CMAKE_SOURCE_DIR}/src/core/support/Text.cpp)
    file(GLOB transport_fuzz_headers ${CMAKE_SOURCE_DIR}/src/core/transport/*.h)
    set(transport_fuzz_binary ${CMAKE_BINARY_DIR}/fuzz/transport_frames_fuzz)
    add_custom_command(OUTPUT ${transport_fuzz_binary}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
      COMMAND ${RELAYDEN_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
              -I${CMAKE_SOURCE_DIR}/src/core ${transport_fuzz_sources}
              -licui18n -licuuc -licudata -o ${transport_fuzz_binary}
      DEPENDS ${transport_fuzz_sources} ${transport_fuzz_headers}
      COMMENT "Building the transport frame fuzzer with clang"
      VERBATIM)
    add_custom_target(transport_frames_fuzz ALL DEPENDS ${transport_fuzz_binary})
    # New inputs go to a corpus of the build tree; the seeds stay read-only in the source tree.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/corpus-transport)
    add_test(NAME fuzz.transport_frames
      COMMAND ${transport_fuzz_binary} -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64
              ${CMAKE_BINARY_DIR}/fuzz/corpus-transport ${CMAKE_SOURCE_DIR}/fuzz/corpus/transport)
    set_tests_properties(fuzz.transport_frames PROPERTIES TIMEOUT 180 LABELS fuzz)
  endif()
endif()

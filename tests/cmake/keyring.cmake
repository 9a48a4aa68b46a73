# The API key against a real Secret Service: every test runs in its own D-Bus
# session with a temporary HOME (keyring-session.sh) and starts gnome-keyring
# itself when it needs one.
find_program(RELAYDEN_DBUS_RUN_SESSION dbus-run-session)
find_program(RELAYDEN_GNOME_KEYRING gnome-keyring-daemon)
find_program(RELAYDEN_SECRET_TOOL secret-tool)
if(NOT RELAYDEN_DBUS_RUN_SESSION OR NOT RELAYDEN_GNOME_KEYRING OR NOT RELAYDEN_SECRET_TOOL)
  message(STATUS "Keyring tests skipped: needs dbus-run-session, gnome-keyring-daemon and secret-tool (scripts/setup.sh)")
  return()
endif()

# Holds a bus name and answers nothing: a hung keyring, or an unlock prompt nobody answers.
add_executable(relayden-silent-bus-name ${CMAKE_CURRENT_SOURCE_DIR}/keyring/SilentBusName.cpp)
target_link_libraries(relayden-silent-bus-name PRIVATE PkgConfig::LIBSECRET)

add_executable(relayden_keyring_tests ${CMAKE_CURRENT_SOURCE_DIR}/keyring/KeyringScenarioTests.cpp)
target_link_libraries(relayden_keyring_tests PRIVATE relayden_core PkgConfig::LIBSECRET GTest::gtest GTest::gtest_main)
target_compile_definitions(relayden_keyring_tests PRIVATE RELAYDEN_SILENT_BUS_NAME="$<TARGET_FILE:relayden-silent-bus-name>")
add_dependencies(relayden_keyring_tests relayden-silent-bus-name)
set_target_properties(relayden_keyring_tests PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring-session.sh)
gtest_discover_tests(relayden_keyring_tests TEST_PREFIX keyring. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS keyring TIMEOUT 60)

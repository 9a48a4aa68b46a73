# The API key against a real Secret Service: every test runs in its own D-Bus
# session with a temporary HOME (keyring-session.sh) and starts gnome-keyring
# itself when it needs one.
if(NOT RELAYDEN_DBUS_RUN_SESSION OR NOT RELAYDEN_GNOME_KEYRING OR NOT RELAYDEN_SECRET_TOOL)
  message(STATUS "Keyring tests skipped: needs dbus-run-session, gnome-keyring-daemon and secret-tool (scripts/setup.sh)")
  return()
endif()

# Holds a bus name and answers nothing: a hung keyring, or an unlock prompt nobody answers.
add_executable(relayden-silent-bus-name ${CMAKE_CURRENT_SOURCE_DIR}/keyring/SilentBusName.cpp)
target_link_libraries(relayden-silent-bus-name PRIVATE PkgConfig::LIBSECRET)

add_executable(relayden_keyring_tests ${CMAKE_CURRENT_SOURCE_DIR}/keyring/KeyringScenarioTests.cpp)
target_include_directories(relayden_keyring_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(relayden_keyring_tests PRIVATE relayden_core PkgConfig::LIBSECRET GTest::gtest GTest::gtest_main)
target_compile_definitions(relayden_keyring_tests PRIVATE RELAYDEN_SILENT_BUS_NAME="$<TARGET_FILE:relayden-silent-bus-name>")
add_dependencies(relayden_keyring_tests relayden-silent-bus-name)
set_target_properties(relayden_keyring_tests PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring-session.sh)
gtest_discover_tests(relayden_keyring_tests TEST_PREFIX keyring. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS keyring TIMEOUT 60)

# The application model over the real store, and the application itself, at launch and quitting.
if(RELAYDEN_APP)
  add_executable(relayden_app_keyring_tests ${CMAKE_CURRENT_SOURCE_DIR}/keyring/AppModelKeyringTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/testlib/LoopbackHTTP.cpp)
  target_include_directories(relayden_app_keyring_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/app)
  target_link_libraries(relayden_app_keyring_tests PRIVATE relayden_app_ui PkgConfig::LIBSECRET Qt6::Test GTest::gtest)
  target_compile_definitions(relayden_app_keyring_tests PRIVATE RELAYDEN_SILENT_BUS_NAME="$<TARGET_FILE:relayden-silent-bus-name>")
  add_dependencies(relayden_app_keyring_tests relayden-silent-bus-name)
  set_target_properties(relayden_app_keyring_tests PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring-session.sh)
  gtest_discover_tests(relayden_app_keyring_tests TEST_PREFIX app.keyring. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "app;keyring" TIMEOUT 120)

  if(TARGET relayden AND RELAYDEN_XVFB_RUN AND RELAYDEN_XDOTOOL AND RELAYDEN_ATSPI_BUS_LAUNCHER)
    # Three parts of one script, each a test of its own: the key at launch, quitting with
    # the prompt open, and losing the display or the bus with it open.
    foreach(part IN ITEMS launch quit lost)
      set(name app.keyring.key_at_launch)
      if(part STREQUAL "quit")
        set(name app.keyring.quit_with_the_prompt_open)
      elseif(part STREQUAL "lost")
        set(name app.keyring.display_or_bus_lost_with_the_prompt_open)
      endif()
      add_test(NAME ${name}
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring-session.sh
                ${RELAYDEN_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                ${CMAKE_CURRENT_SOURCE_DIR}/keyring/app-key-at-launch.sh $<TARGET_FILE:relayden>
                $<TARGET_FILE:relayden-silent-bus-name> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/app/bridge-scenario.json
                ${part})
      set_tests_properties(${name} PROPERTIES LABELS "app;keyring" TIMEOUT 600
        RESOURCE_LOCK desktop_session PROCESSORS 2 ENVIRONMENT "RELAYDEN_ATSPI_BUS_LAUNCHER=${RELAYDEN_ATSPI_BUS_LAUNCHER}")
    endforeach()
  endif()
endif()

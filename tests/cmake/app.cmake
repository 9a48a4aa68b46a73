# The application model's own test program: GoogleTest over Qt6::Core, no window.
if(RELAYDEN_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Test)
  file(GLOB RELAYDEN_APP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/*.h)
  add_executable(relayden_app_tests ${RELAYDEN_APP_TEST_SOURCES} ${RELAYDEN_TEST_SUPPORT_SOURCES})
  target_include_directories(relayden_app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(relayden_app_tests PRIVATE relayden_app_ui Qt6::Test GTest::gtest GTest::gmock)
  set_target_properties(relayden_app_tests PROPERTIES AUTOMOC ON)
  # Two real processes for the one-instance test.
  add_executable(relayden-instance-probe ${CMAKE_CURRENT_SOURCE_DIR}/app/probe/InstanceProbe.cpp)
  target_link_libraries(relayden-instance-probe PRIVATE relayden_app_ui)
  add_dependencies(relayden_app_tests relayden-instance-probe)
  target_compile_definitions(relayden_app_tests PRIVATE
    RELAYDEN_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    RELAYDEN_CAPTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/captures"
    RELAYDEN_BINARY_DIR="${CMAKE_BINARY_DIR}"
    RELAYDEN_NODE_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/node")
  if(RELAYDEN_NODE_PROGRAM)
    target_compile_definitions(relayden_app_tests PRIVATE RELAYDEN_NODE="${RELAYDEN_NODE_PROGRAM}")
  endif()
  gtest_discover_tests(relayden_app_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "app."
    PROPERTIES LABELS app ENVIRONMENT "RELAYDEN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()

# The QML of both modules through qmllint, each file against the other module's
# types and the application model's: any warning fails.
if(TARGET relayden_views_qmllint AND TARGET relayden_window_qmllint)
  add_test(NAME app.qmllint
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target relayden_views_qmllint relayden_window_qmllint)
  set_tests_properties(app.qmllint PROPERTIES LABELS app TIMEOUT 300)
endif()

# The desktop application end to end: Xvfb, gnome-keyring, xdotool, curl, and
# the AT-SPI bus to drive the window through its accessibility tree.
if(RELAYDEN_APP)
  if(RELAYDEN_XVFB_RUN AND RELAYDEN_XDOTOOL AND RELAYDEN_GNOME_KEYRING AND RELAYDEN_SECRET_TOOL
     AND RELAYDEN_ATSPI_BUS_LAUNCHER)
    add_test(NAME app.desktop_end_to_end
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring-session.sh
              ${CMAKE_CURRENT_SOURCE_DIR}/keyring/with-keyring.sh
              ${RELAYDEN_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
              ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/desktop-e2e.sh $<TARGET_FILE:relayden>
              ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/app/bridge-scenario.json)
    # Desktop sessions take turns (each its own X server, bus and keyring), so a loaded machine slows them, never starves them.
    set_tests_properties(app.desktop_end_to_end PROPERTIES LABELS "app;keyring" TIMEOUT 600
      RESOURCE_LOCK desktop_session PROCESSORS 2 ENVIRONMENT "RELAYDEN_ATSPI_BUS_LAUNCHER=${RELAYDEN_ATSPI_BUS_LAUNCHER}")
  endif()
endif()

# At 200 % on a 1920x1080 screen the window opens inside it, title and menus included.
if(RELAYDEN_APP AND RELAYDEN_XVFB_RUN AND RELAYDEN_XDOTOOL)
  add_test(NAME app.window_fits_a_small_screen
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keyring/keyring-session.sh
            ${RELAYDEN_XVFB_RUN} -a -s "-screen 0 1920x1080x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/small-screen.sh $<TARGET_FILE:relayden>)
  set_tests_properties(app.window_fits_a_small_screen PROPERTIES LABELS app TIMEOUT 300 RESOURCE_LOCK desktop_session)
endif()

# The window's picture drawn offscreen, with no display to show it on.
if(RELAYDEN_APP)
  add_test(NAME app.screenshot_offscreen COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/screenshot-offscreen.sh $<TARGET_FILE:relayden>)
  set_tests_properties(app.screenshot_offscreen PROPERTIES LABELS app TIMEOUT 300)
endif()

# Where no display opens: help and version answer, a launch says so in one line and ends.
if(RELAYDEN_APP)
  add_test(NAME app.without_a_display COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/without-display.sh $<TARGET_FILE:relayden>)
  set_tests_properties(app.without_a_display PROPERTIES LABELS app TIMEOUT 120)
endif()

# The installed layout, with a valid desktop entry.
find_program(RELAYDEN_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(RELAYDEN_APP AND RELAYDEN_DESKTOP_FILE_VALIDATE)
  add_test(NAME app.installed_layout COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/installed-layout.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(app.installed_layout PROPERTIES LABELS app TIMEOUT 120)
endif()

# The views', the tray's and the window's test program: each view of Relayden.Views
# and Relayden.App loaded offscreen with the real model over fake services, clicked
# and hovered, and rendered to build/view-renders/*.png; the tray's menu, mode
# switch and icon.
if(RELAYDEN_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
  file(GLOB RELAYDEN_VIEW_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/views/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/app/tray/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/window/*.cpp)
  add_executable(relayden_view_tests ${RELAYDEN_VIEW_TEST_SOURCES})
  set_target_properties(relayden_view_tests PROPERTIES AUTOMOC ON)
  target_include_directories(relayden_view_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/app ${CMAKE_CURRENT_SOURCE_DIR}/app/views)
  target_link_libraries(relayden_view_tests PRIVATE relayden_window relayden_windowplugin
    relayden_views relayden_viewsplugin relayden_tray Qt6::Widgets Qt6::Test GTest::gtest)
  target_compile_definitions(relayden_view_tests PRIVATE
    RELAYDEN_VIEW_RENDERS="${CMAKE_BINARY_DIR}/view-renders"
    RELAYDEN_VIEW_LOCALES="${CMAKE_BINARY_DIR}/locales")

  # A comma-decimal locale of our own (LOCPATH), so the views are checked under
  # one whatever locales the machine has generated.
  set(RELAYDEN_VIEW_LOCALES ${CMAKE_BINARY_DIR}/locales)
  add_custom_command(OUTPUT ${RELAYDEN_VIEW_LOCALES}/de_DE.UTF-8/LC_NUMERIC
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RELAYDEN_VIEW_LOCALES}
    # localedef exits 1 on mere warnings; the file it leaves is what counts.
    COMMAND sh -c "localedef -i de_DE -f UTF-8 '${RELAYDEN_VIEW_LOCALES}/de_DE.UTF-8' || test -f '${RELAYDEN_VIEW_LOCALES}/de_DE.UTF-8/LC_NUMERIC'"
    COMMENT "Generating the de_DE.UTF-8 locale for the view tests"
    VERBATIM)
  add_custom_target(relayden_view_test_locale ALL DEPENDS ${RELAYDEN_VIEW_LOCALES}/de_DE.UTF-8/LC_NUMERIC)
  add_dependencies(relayden_view_tests relayden_view_test_locale)

  # The program sets its own platform and locale (ViewTestMain.cpp).
  # The tray tests run below against a tray host of their own.
  gtest_discover_tests(relayden_view_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "views."
    TEST_FILTER "-SystemTrayHost.*"
    PROPERTIES LABELS app)
endif()

# The tray against a real tray host: Xvfb with trayer (both from Debian).
if(TARGET relayden_view_tests AND RELAYDEN_XVFB AND RELAYDEN_TRAYER)
  add_test(NAME views.tray_host
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/tray/with-tray-host.sh
            $<TARGET_FILE:relayden_view_tests> --gtest_filter=SystemTrayHost.*)
  set_tests_properties(views.tray_host PROPERTIES LABELS app TIMEOUT 600 RESOURCE_LOCK desktop_session
    ENVIRONMENT RELAYDEN_TRAY_HOST_TEST=1)
  add_test(NAME views.no_tray_host
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/tray/with-tray-host.sh
            $<TARGET_FILE:relayden_view_tests> --gtest_filter=SystemTrayHost.*)
  set_tests_properties(views.no_tray_host PROPERTIES LABELS app TIMEOUT 600 RESOURCE_LOCK desktop_session
    ENVIRONMENT "RELAYDEN_TRAY_HOST_TEST=none;RELAYDEN_NO_TRAY_HOST=1")
endif()

# The real application in tray-only mode under Xvfb with trayer (needs xdotool): with
# the tray host there, without one, and with one that comes after the application.
if(RELAYDEN_APP AND RELAYDEN_XVFB AND RELAYDEN_TRAYER AND RELAYDEN_XDOTOOL)
  foreach(host IN ITEMS present none late)
    set(name views.tray_app_end_to_end)
    if(host STREQUAL "none")
      set(name views.tray_app_without_tray_host)
    elseif(host STREQUAL "late")
      set(name views.tray_app_with_a_late_tray_host)
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/tray/with-tray-host.sh
              ${CMAKE_CURRENT_SOURCE_DIR}/app/tray/tray-app-end-to-end.sh $<TARGET_FILE:relayden> ${host})
    set_tests_properties(${name} PROPERTIES LABELS app TIMEOUT 600 RESOURCE_LOCK desktop_session PROCESSORS 2)
    if(NOT host STREQUAL "present")
      set_tests_properties(${name} PROPERTIES ENVIRONMENT RELAYDEN_NO_TRAY_HOST=1)
    endif()
  endforeach()
endif()

# The window's tests that need Qt's accessibility bridge active: an X display and an AT-SPI bus.
if(TARGET relayden_view_tests AND RELAYDEN_DBUS_RUN_SESSION AND RELAYDEN_XVFB_RUN AND RELAYDEN_ATSPI_BUS_LAUNCHER)
  add_test(NAME views.accessibility_bus
    COMMAND ${RELAYDEN_DBUS_RUN_SESSION} -- ${RELAYDEN_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/app/window/with-accessibility-bus.sh
            $<TARGET_FILE:relayden_view_tests> --gtest_filter=WindowQml.AccessibilityEvents*)
  # Qt's AT-SPI bridge leaves its D-Bus connection behind at exit.
  set_tests_properties(views.accessibility_bus PROPERTIES LABELS app TIMEOUT 300 RESOURCE_LOCK desktop_session
    ENVIRONMENT "RELAYDEN_ATSPI_BUS_LAUNCHER=${RELAYDEN_ATSPI_BUS_LAUNCHER};ASAN_OPTIONS=detect_leaks=0")
endif()

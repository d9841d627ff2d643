# End-to-end: the real OrbiskLauncher.exe under Wine, read and driven from outside by the window
# probe; the demonstration's payload and server; the start-up benchmark. Windows build only.
if(ORBISK_WINDOWS)
  add_library(orbisk_window_probe STATIC e2e/window_probe_win.cpp)
  target_include_directories(orbisk_window_probe PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(orbisk_window_probe PUBLIC orbisk_configuration)

  # The probe as a console command, for the demonstration script and manual checks.
  add_executable(orbisk_probe e2e/probe_main_win.cpp)
  target_link_libraries(orbisk_probe PRIVATE orbisk_window_probe orbisk_configuration_win)
  target_link_options(orbisk_probe PRIVATE -municode)

  # A configuration server for the launcher on the loopback server: the tests' and the demo's.
  add_library(orbisk_launcher_server STATIC e2e/launcher_server_win.cpp)
  target_include_directories(orbisk_launcher_server PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(orbisk_launcher_server PUBLIC orbisk_loopback_server orbisk_nlohmann bcrypt
      orbisk_test_support_win)

  # The tests need the whole display and the shared per-user folder of the Wine prefix, and they
  # run GUI processes in the Korean locale so that Hangul is drawn.
  file(RELATIVE_PATH ORBISK_E2E_LAUNCHER_RELATIVE ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_BINARY_DIR}/OrbiskLauncher.exe)
  string(REPLACE "/" "\\\\" ORBISK_E2E_LAUNCHER_RELATIVE "${ORBISK_E2E_LAUNCHER_RELATIVE}")
  orbisk_add_test(launcher_e2e_tests
      SOURCES e2e/launcher_e2e_win_tests.cpp e2e/screenshot_win.cpp e2e/executable_image_win.cpp
      LIBRARIES orbisk_window_probe orbisk_launcher_server orbisk_client_payload orbisk_configuration_win
                orbisk_test_support_win shell32 ole32 uuid)
  target_compile_definitions(launcher_e2e_tests PRIVATE ORBISK_E2E_LAUNCHER_RELATIVE=L"${ORBISK_E2E_LAUNCHER_RELATIVE}")
  add_dependencies(launcher_e2e_tests OrbiskLauncher test_payload)
  set_tests_properties(launcher_e2e_tests PROPERTIES RUN_SERIAL TRUE TIMEOUT 240 ENVIRONMENT "LANG=ko_KR.UTF-8")

  # tools/demo: a payload with a window of its own, and a server that hands it out slowly.
  add_executable(orbisk_demo_payload WIN32 demo/demo_payload_win.cpp)
  target_link_options(orbisk_demo_payload PRIVATE -municode)
  add_executable(orbisk_demo_server demo/demo_server_win.cpp)
  target_link_libraries(orbisk_demo_server PRIVATE orbisk_launcher_server orbisk_configuration_win)
  target_link_options(orbisk_demo_server PRIVATE -municode)

  # tools/bench-window: the launcher against a program that only shows a window, both timed from
  # process creation to a visible window.
  add_executable(orbisk_minimal_window WIN32 bench/minimal_window_win.cpp)
  target_link_options(orbisk_minimal_window PRIVATE -municode)
  add_executable(orbisk_window_bench bench/window_startup_bench_win.cpp)
  target_link_libraries(orbisk_window_bench PRIVATE orbisk_window_probe orbisk_client_payload orbisk_configuration_win
      orbisk_test_support)
  target_link_options(orbisk_window_bench PRIVATE -municode)

  # tools/bench-launch: the whole launch, process creation to the payload's start, against a
  # bare floor program; the payload is a stand-in that records its start.
  add_executable(orbisk_launch_stand_in WIN32 bench/launch_stand_in_win.cpp)
  target_link_options(orbisk_launch_stand_in PRIVATE -municode)
  add_executable(orbisk_launch_floor WIN32 bench/launch_floor_win.cpp)
  target_link_libraries(orbisk_launch_floor PRIVATE winhttp bcrypt)
  target_link_options(orbisk_launch_floor PRIVATE -municode)
  add_executable(orbisk_launch_bench bench/launch_bench_win.cpp)
  target_link_libraries(orbisk_launch_bench PRIVATE orbisk_window_probe orbisk_launcher_server orbisk_client_payload
      orbisk_configuration_win orbisk_test_support_win orbisk_nlohmann bcrypt psapi shell32 ole32 uuid)
  target_link_options(orbisk_launch_bench PRIVATE -municode)
  target_compile_definitions(orbisk_launch_bench PRIVATE ORBISK_LAUNCH_BENCH_LAUNCHER=L"${ORBISK_E2E_LAUNCHER_RELATIVE}")
  add_dependencies(orbisk_launch_bench OrbiskLauncher orbisk_launch_stand_in orbisk_launch_floor orbisk_minimal_window)
endif()

# The window inside the test process: its six windows and its handling of the status posts.
if(ORBISK_WINDOWS)
  orbisk_add_test(window_win_tests SOURCES e2e/window_win_tests.cpp LIBRARIES orbisk_window)
  set_tests_properties(window_win_tests PROPERTIES RESOURCE_LOCK launcher_display ENVIRONMENT "LANG=ko_KR.UTF-8")
endif()

# End-to-end: the real OrbiskLauncher.exe under Wine, read and driven from outside by the window
# probe. Windows build only.
if(ORBISK_WINDOWS)
  add_library(orbisk_window_probe STATIC e2e/window_probe_win.cpp)
  target_include_directories(orbisk_window_probe PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(orbisk_window_probe PUBLIC orbisk_configuration)

  # The probe as a console command, for the demonstration script and manual checks.
  add_executable(orbisk_probe e2e/probe_main_win.cpp)
  target_link_libraries(orbisk_probe PRIVATE orbisk_window_probe orbisk_configuration_win)
  target_link_options(orbisk_probe PRIVATE -municode)
endif()

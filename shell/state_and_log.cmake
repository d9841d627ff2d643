# Shell state and status posting, the log and the event-log dump, the stall monitor.
# One library in both builds; the platform's clock, folders, file writes and the event-log tool
# come from *_win.cpp in the windows build and from *_native.cpp in the host build.
add_library(orbisk_shell_state STATIC
    program_state.cpp
    log_format.cpp
    stall_monitor.cpp)
target_include_directories(orbisk_shell_state PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orbisk_shell_state PUBLIC orbisk_client)
if(ORBISK_WINDOWS)
  target_sources(orbisk_shell_state PRIVATE program_state_win.cpp log_win.cpp)
  target_link_libraries(orbisk_shell_state PUBLIC shell32 ole32 uuid)
else()
  target_sources(orbisk_shell_state PRIVATE program_state_native.cpp log_native.cpp)
  find_package(Threads REQUIRED)
  target_link_libraries(orbisk_shell_state PUBLIC Threads::Threads)
endif()
target_link_libraries(orbisk_shell INTERFACE orbisk_shell_state)

# Shell state, the log, the stall monitor.
# shell_tests: the portable logic, in every build (the tsan preset runs it under ThreadSanitizer).
orbisk_add_test(shell_tests SOURCES shell_tests.cpp LIBRARIES orbisk_shell_state orbisk_test_support)

if(ORBISK_WINDOWS)
  # shell_win_tests: the log file, the log path and the event-log dump. It swaps the prefix's
  # "wevtutil.exe" for the stand-in tool, so it holds the lock that every such test takes. The
  # zone is fixed so that the log's local time and offset can be checked.
  orbisk_add_test(shell_win_tests SOURCES shell_win_tests.cpp LIBRARIES orbisk_shell_state orbisk_test_support_win)
  # A window program, so that no console host is started beside it: under Wine that host would
  # inherit, and hold open, the output pipe that the stand-in closes.
  add_executable(fake_wevtutil WIN32 support/fake_wevtutil_win.cpp)
  target_link_libraries(fake_wevtutil PRIVATE orbisk_test_support_win)
  add_dependencies(shell_win_tests fake_wevtutil)
  set_tests_properties(shell_win_tests PROPERTIES RESOURCE_LOCK wevtutil ENVIRONMENT "TZ=Asia/Seoul" TIMEOUT 300)
endif()

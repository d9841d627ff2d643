# Shell state, the log, the stall monitor.
# shell_tests: the portable logic, in every build (the tsan preset runs it under ThreadSanitizer).
orbisk_add_test(shell_tests SOURCES shell_tests.cpp LIBRARIES orbisk_shell_state)

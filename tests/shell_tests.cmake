# Tests: shell_tests

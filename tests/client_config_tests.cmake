# Tests: client_config_tests

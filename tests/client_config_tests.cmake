# Tests: client_config_tests
# The portable part (URI resolution, the server URL test, validation and merge), in both builds.
orbisk_add_test(client_config_tests SOURCES client_config_tests.cpp LIBRARIES orbisk_client_config)

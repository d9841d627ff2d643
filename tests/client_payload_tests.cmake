# Tests: client_payload_tests

# Tests: client_config_tests
# The portable part (URI resolution, the server URL test, validation and merge), in both builds.
orbisk_add_test(client_config_tests SOURCES client_config_tests.cpp LIBRARIES orbisk_client_config orbisk_test_support)

if(ORBISK_WINDOWS)
  # The in-process loopback HTTP server, shared by every test program that sends requests.
  if(NOT TARGET orbisk_loopback_server)
    add_library(orbisk_loopback_server STATIC support/loopback_server_win.cpp)
    target_include_directories(orbisk_loopback_server PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(orbisk_loopback_server PUBLIC ws2_32)
  endif()

  # The HTTP client and the configuration request against real servers on 127.0.0.1.
  orbisk_add_test(client_config_win_tests SOURCES client_config_win_tests.cpp
      LIBRARIES orbisk_client_config_win orbisk_loopback_server orbisk_test_support)

  # An HTTPS server with a throw-away self-signed certificate, run natively by a ctest fixture
  # (a script command gets no emulator); the test reads its port from a file in the build tree.
  find_program(ORBISK_OPENSSL openssl)
  if(ORBISK_OPENSSL)
    set(ORBISK_TLS_SERVER_DIR ${CMAKE_CURRENT_BINARY_DIR}/tls_server)
    add_test(NAME client_config_tls_server_start
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_server.sh start ${ORBISK_TLS_SERVER_DIR})
    add_test(NAME client_config_tls_server_stop
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_server.sh stop ${ORBISK_TLS_SERVER_DIR})
    set_tests_properties(client_config_tls_server_start PROPERTIES FIXTURES_SETUP orbisk_tls_server)
    set_tests_properties(client_config_tls_server_stop PROPERTIES FIXTURES_CLEANUP orbisk_tls_server)
    set_tests_properties(client_config_win_tests PROPERTIES FIXTURES_REQUIRED orbisk_tls_server)
    # Wine sees the host's root as drive Z:.
    target_compile_definitions(client_config_win_tests PRIVATE
        ORBISK_TLS_PORT_FILE="Z:${ORBISK_TLS_SERVER_DIR}/port")
  endif()
endif()

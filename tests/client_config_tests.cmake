# Tests: client_config_tests
# The portable part (URI resolution, the server URL test, validation and merge), in both builds.
orbisk_add_test(client_config_tests SOURCES client_config_tests.cpp LIBRARIES orbisk_client_config)

if(ORBISK_WINDOWS)
  # The in-process loopback HTTP server, shared by every test program that sends requests.
  if(NOT TARGET orbisk_loopback_server)
    add_library(orbisk_loopback_server STATIC support/loopback_server_win.cpp)
    target_include_directories(orbisk_loopback_server PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(orbisk_loopback_server PUBLIC ws2_32)
  endif()

  # The HTTP client and the configuration request against real servers on 127.0.0.1.
  orbisk_add_test(client_config_win_tests SOURCES client_config_win_tests.cpp
      LIBRARIES orbisk_client_config_win orbisk_loopback_server)
endif()

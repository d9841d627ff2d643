# Tests: client_payload_tests
# The portable part (byte counts, progress texts, cache layout, download address, quoting), in
# both builds.
orbisk_add_test(client_payload_tests SOURCES client_payload_tests.cpp LIBRARIES orbisk_client_payload)

if(ORBISK_WINDOWS)
  # The stand-in payload that the start tests (and the preparation-flow tests) launch; its
  # controls are described at the top of its source.
  add_executable(test_payload WIN32 payload/test_payload_win.cpp)
  target_link_libraries(test_payload PRIVATE orbisk_configuration_win orbisk_nlohmann)
  target_link_options(test_payload PRIVATE -municode)

  orbisk_add_test(client_payload_win_tests SOURCES client_payload_win_tests.cpp
      LIBRARIES orbisk_client_payload_win orbisk_configuration_win orbisk_loopback_server orbisk_nlohmann bcrypt
                orbisk_test_support_win)
  add_dependencies(client_payload_win_tests test_payload)
endif()

# The preparation benchmark (tools/bench-payload): the real cache and download against a bare
# WinHTTP loop and a bare CNG hash, and the peak working set. A tool, not a test.
if(ORBISK_WINDOWS)
  add_executable(orbisk_payload_bench bench/payload_bench_win.cpp)
  target_link_libraries(orbisk_payload_bench PRIVATE orbisk_client_payload_win orbisk_configuration_win
      orbisk_loopback_server orbisk_test_support_win winhttp bcrypt psapi)
  target_link_options(orbisk_payload_bench PRIVATE -municode)
endif()

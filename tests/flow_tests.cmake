# The preparation flow: whole runs under Wine against the loopback server and the stand-in payload.
if(ORBISK_WINDOWS)
  orbisk_add_test(shell_flow_win_tests SOURCES shell_flow_win_tests.cpp
      LIBRARIES orbisk_flow orbisk_loopback_server orbisk_nlohmann bcrypt orbisk_test_support_win)
  add_dependencies(shell_flow_win_tests test_payload)
  # An early exit of the payload runs the event-log dump, whose tool another test replaces.
  set_tests_properties(shell_flow_win_tests PROPERTIES RESOURCE_LOCK wevtutil)
endif()

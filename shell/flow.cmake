# The preparation flow. It drives the Windows parts of the payload client, so it is built in the
# windows build only; its tests run under Wine.
if(ORBISK_WINDOWS)
  add_library(orbisk_flow STATIC preparation_flow_win.cpp)
  target_link_libraries(orbisk_flow PUBLIC orbisk_shell_state orbisk_client orbisk_configuration_win)
  target_link_libraries(orbisk_shell INTERFACE orbisk_flow)
endif()

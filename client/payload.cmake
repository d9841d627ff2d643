# The digest check, the payload cache and download, and the payload start.
# Portable: the cache layout, the download address, the progress texts and the command-line quoting.
add_library(orbisk_client_payload STATIC payload_download.cpp command_line_quoting.cpp)
target_link_libraries(orbisk_client_payload PUBLIC orbisk_configuration orbisk_client_config)
target_link_libraries(orbisk_client INTERFACE orbisk_client_payload)

if(ORBISK_WINDOWS)
  # bcrypt.dll is looked up at run time from the system folder, so it is not linked here.
  add_library(orbisk_client_payload_win STATIC
      digest_win.cpp
      payload_download_win.cpp
      payload_process_win.cpp
      payload_start_win.cpp)
  target_link_libraries(orbisk_client_payload_win PUBLIC orbisk_client_payload orbisk_client_config_win
      shell32 ole32 uuid)
  target_link_libraries(orbisk_client INTERFACE orbisk_client_payload_win)
endif()

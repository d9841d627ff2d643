# The HTTP client and the configuration request.
# Portable: URI parsing and resolution, and the checks of the configuration request.
add_library(orbisk_client_config STATIC uri.cpp config_request.cpp)
target_link_libraries(orbisk_client_config PUBLIC orbisk_configuration)
target_link_libraries(orbisk_client INTERFACE orbisk_client_config)

if(ORBISK_WINDOWS)
  # The WinHTTP client (winhttp.dll is loaded at run time from the system folder, never linked)
  # and the request that sends through it.
  add_library(orbisk_client_config_win STATIC
      winhttp_api_win.cpp
      http_transfer_win.cpp
      http_client_win.cpp
      config_request_win.cpp)
  target_link_libraries(orbisk_client_config_win PUBLIC orbisk_client_config)
  target_link_libraries(orbisk_client INTERFACE orbisk_client_config_win)
endif()

# The launcher window, its message loop and the window port of the real window (Windows only).
# user32.dll and comctl32.dll are looked up at run time, so neither is linked here.
if(ORBISK_WINDOWS)
  add_library(orbisk_window STATIC window_win.cpp win32_window_port_win.cpp)
  target_link_libraries(orbisk_window PUBLIC orbisk_shell orbisk_configuration)
endif()

# The hotkey remotes: the table of stored key codes against Qt keys and X11 keysyms, the local
# remote (keys of the program's own windows) and the system-wide one over our small Xlib layer.
# x11_hotkeys.cpp stays last: Xlib's short macros would reach any file after it in a unity build.
find_package(X11 REQUIRED)
sendalon_object_library(remote_hotkey
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hotkey_keys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hotkey_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11_hotkeys.cpp
  DEPENDS X11::X11 remote_base sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_hotkey classes_enums_generated)
endif()

# The key filter of the local hotkey remotes on Qt Gui. Only programs with a GUI application
# link this group (the studio's entry installs the filter); it stays out of the remote area's
# headless library.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
sendalon_object_library(remote_hotkeygui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/local_hotkey_filter.cpp
  DEPENDS Qt6::Gui remote_hotkey
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_hotkeygui classes_enums_generated)
endif()

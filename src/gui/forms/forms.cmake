# The base of the instance's windows: skin hook, message queue, kept placement.
sendalon_object_library(gui_forms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/instance_form.cpp
  DEPENDS Qt6::Widgets
)

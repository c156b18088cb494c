# The voice-tracking modules: the "VT" module with the recorder's settings, routing nodes and
# commands, the count of open recorders with their start and stop messages, and the NOVT and
# ISVT command filter; the "VTCartwall" module that lets the recorder capture the cartwall.
sendalon_object_library(remote_vt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vt_module.cpp
  DEPENDS playout_vt remote_scripting processing_encoder audiomodel_dsp audiomodel_routing sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_vt classes_enums_generated)
endif()

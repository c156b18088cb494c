# The file recorder: recording chains on record devices, task configurations, tasks and their
# list, the file-recorder module and its actions module.
sendalon_object_library(tools_recorder SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_recorder.cpp
  DEPENDS tools_actions tools_expand audiomodel_stream playlistio_formats processing_encoder audiomodel_routing classes_lists classes_persist classes_enums classes_model)
if(TARGET classes_enums_generated)
  add_dependencies(tools_recorder classes_enums_generated)
endif()

# Control: the playback control of a playlist: its players, automation and update cycle,
# list-editing rules, prebuffering and background sources, housekeeping, its content operations
# and its command language.
sendalon_object_library(playout_control
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/playback_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_automation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_handover.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_links.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_content.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/playback_dbsync.cpp
  DEPENDS playout_content playlistio_storage playout_players playout_sources playout_fader audiomodel_mux audiomodel_silence audiomodel_module audiomodel_jack
          audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input audiomodel_output audiomodel_dsp
          audiomodel_source audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_control classes_enums_generated)
endif()

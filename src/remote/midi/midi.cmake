# The MIDI module over RtMidi (the ALSA sequencer, or JACK MIDI where no sequencer exists) and
# the MIDI remote with its command list. Only RtMidi's include path and library are taken: its
# compile flags would keep the shared precompiled header from being used.
find_package(PkgConfig REQUIRED)
if(NOT TARGET sendalon_rtmidi_libs)
  pkg_check_modules(SENDALON_RTMIDI REQUIRED rtmidi)
  add_library(sendalon_rtmidi_libs INTERFACE)
  target_include_directories(sendalon_rtmidi_libs SYSTEM INTERFACE ${SENDALON_RTMIDI_INCLUDE_DIRS})
  target_link_libraries(sendalon_rtmidi_libs INTERFACE ${SENDALON_RTMIDI_LINK_LIBRARIES})
endif()

sendalon_object_library(remote_midi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/midi_ports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/midi_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/midi_remote.cpp
  DEPENDS remote_base sendalon_rtmidi_libs sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_midi classes_enums_generated)
endif()

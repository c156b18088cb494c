# Sound devices: ALSA, PulseAudio (also PipeWire's Pulse server), JACK and the silent clock.
# Only the include paths and libraries of the system packages are taken: their -D_REENTRANT
# (a no-op with glibc) would keep the shared precompiled header from being used.
find_package(PkgConfig REQUIRED)
if(NOT TARGET sendalon_sound_system_libs)
  add_library(sendalon_sound_system_libs INTERFACE)
  foreach(module alsa libpulse jack)
    string(TOUPPER "${module}" prefix)
    pkg_check_modules(SENDALON_DEVICES_${prefix} REQUIRED ${module})
    target_include_directories(sendalon_sound_system_libs SYSTEM INTERFACE ${SENDALON_DEVICES_${prefix}_INCLUDE_DIRS})
    target_link_libraries(sendalon_sound_system_libs INTERFACE ${SENDALON_DEVICES_${prefix}_LINK_LIBRARIES})
  endforeach()
endif()

sendalon_object_library(audio_devices SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/alsa_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alsa_sample_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_versions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_realtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jack_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/silent_device.cpp
  DEPENDS sendalon_sound_system_libs
)

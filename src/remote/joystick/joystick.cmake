# Game controllers through SDL2's joystick API (device list with stable IDs, one polled device)
# and the joystick remote, whose buttons run one command when pressed and another when released.
# Only SDL2's include path and library are taken: its compile flags would keep the shared
# precompiled header from being used.
find_package(PkgConfig REQUIRED)
if(NOT TARGET sendalon_sdl2_libs)
  pkg_check_modules(SENDALON_SDL2 REQUIRED sdl2)
  add_library(sendalon_sdl2_libs INTERFACE)
  target_include_directories(sendalon_sdl2_libs SYSTEM INTERFACE ${SENDALON_SDL2_INCLUDE_DIRS})
  target_link_libraries(sendalon_sdl2_libs INTERFACE ${SENDALON_SDL2_LINK_LIBRARIES})
endif()

sendalon_object_library(remote_joystick
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sdl_joystick.cpp
    ${CMAKE_CURRENT_LIST_DIR}/joystick_remote.cpp
  DEPENDS remote_base sendalon_sdl2_libs sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_joystick classes_enums_generated)
endif()

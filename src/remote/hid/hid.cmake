# USB HID boards: our layer over hidapi (hidraw backend; a test puts its own table of hidapi
# functions in place), the HID remote base with the IO-Warrior remote, and the K8055 remote
# with our access layer to that board. Only hidapi's include path and library are taken, as
# for RtMidi.
find_package(PkgConfig REQUIRED)
if(NOT TARGET sendalon_hidapi_libs)
  pkg_check_modules(SENDALON_HIDAPI REQUIRED hidapi-hidraw)
  add_library(sendalon_hidapi_libs INTERFACE)
  target_include_directories(sendalon_hidapi_libs SYSTEM INTERFACE ${SENDALON_HIDAPI_INCLUDE_DIRS})
  target_link_libraries(sendalon_hidapi_libs INTERFACE ${SENDALON_HIDAPI_LINK_LIBRARIES})
endif()

sendalon_object_library(remote_hid
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hid_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simple_hid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iowarrior_remote.cpp
    ${CMAKE_CURRENT_LIST_DIR}/k8055.cpp
    ${CMAKE_CURRENT_LIST_DIR}/k8055_remote.cpp
  DEPENDS remote_base sendalon_hidapi_libs sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(remote_hid classes_enums_generated)
endif()

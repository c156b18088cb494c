# The remote controller with its text-command execution, and the records, queue and observe
# adapter that carry the instance's messages.
sendalon_object_library(app_remote SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/remote_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_wrappers.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_remote classes_enums_generated)
endif()

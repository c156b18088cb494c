# The file manager: path replacements, location kinds, the process-wide cache of shared file
# data, copy policy, downloads of web and FTP addresses, change monitoring.
sendalon_object_library(app_filemanager SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_manager_remote.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_filemanager classes_enums_generated)
endif()

# File data: random-access bytes by offset (memory, stream), temporary files, lockable streams.
sendalon_object_library(app_filedata SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_data.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_filedata classes_enums_generated)
endif()

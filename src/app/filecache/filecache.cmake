# Cached file data: a local file read directly while a background copy (memory or scrambled
# cache file) runs, then read from the copy.
sendalon_object_library(app_filecache SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cached_file_data.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(app_filecache classes_enums_generated)
endif()

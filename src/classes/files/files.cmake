# Files and folders (paths, copies, the file search, file-dialog filters, reading files and
# resources), the command and entry texts, and the HTTP status check with the user agent.
sendalon_object_library(classes_files SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_check.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_files classes_enums_generated)
endif()

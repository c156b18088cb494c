# Persistence: progress indicators, the field tables of serialisable objects, their XML and
# JSON forms, hashes, equality and clipboard transfer. Headless: the clipboard itself is
# reached through the backend that the clipboard group installs.
sendalon_object_library(classes_persist SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serializable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serializable_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_persist classes_enums_generated)
endif()


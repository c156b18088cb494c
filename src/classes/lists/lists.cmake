# Lists of model objects: base, observable and serialisable lists, their per-item metadata, and
# the longest common subsequence they synchronise by (lcs.h, header only).
sendalon_object_library(classes_lists SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/observable_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serializable_list.cpp
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_lists classes_enums_generated)
endif()

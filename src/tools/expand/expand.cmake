# The variable language, its context, the loops, following items and the file-name templates;
# the module seams of the services it and the item operations reach.
sendalon_object_library(tools_expand SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/expand_variables.cpp
  DEPENDS classes_texts classes_files classes_system classes_enums)
if(TARGET classes_enums_generated)
  add_dependencies(tools_expand classes_enums_generated)
endif()

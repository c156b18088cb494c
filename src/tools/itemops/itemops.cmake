# Title texts, cue countdowns, hook and container items, normalising, mail, merged lists, the
# playout engine, preferred factory classes, scripts, database references, class attributes.
sendalon_object_library(tools_itemops SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/item_tools.cpp
  DEPENDS tools_expand classes_texts classes_enums classes_model)
if(TARGET classes_enums_generated)
  add_dependencies(tools_itemops classes_enums_generated)
endif()

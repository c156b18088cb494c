# The configuration store: INI files in memory and the store of configuration parts on them.
# Its users link the foundation groups it calls (config, texts, xml).
sendalon_object_library(app_ini SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ini_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configuration.cpp
)
add_dependencies(app_ini classes_enums_generated)

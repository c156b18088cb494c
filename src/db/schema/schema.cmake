# The schema: the stored scripts of data/db built into the program, the script runner, schema
# creation and version checks, and the catalogue of tables and columns.
file(GLOB SENDALON_DB_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/db/*.sql)
set(SENDALON_DB_SCRIPTS_CPP ${CMAKE_CURRENT_BINARY_DIR}/db_scripts_data.cpp)
string(REPLACE ";" "|" SENDALON_DB_SCRIPT_LIST "${SENDALON_DB_SCRIPTS}")
add_custom_command(OUTPUT ${SENDALON_DB_SCRIPTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${SENDALON_DB_SCRIPTS_CPP} "-DINPUTS=${SENDALON_DB_SCRIPT_LIST}"
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake
  DEPENDS ${SENDALON_DB_SCRIPTS} ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake
  COMMENT "Embedding the database scripts"
  VERBATIM)
sendalon_object_library(db_schema SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/db_scripts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_upgrade.cpp
  ${SENDALON_DB_SCRIPTS_CPP}
  DEPENDS sendalon_sql SQLite::SQLite3
)

# The SQL layer's core: interfaces, the statement text preprocessing, result sets, the parameter
# store and the transaction and lost-connection rules every driver shares.
sendalon_object_library(sql_core SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sql_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sql_preprocess.cpp
)

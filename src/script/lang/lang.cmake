# Tokens, lexer and the preprocessor's directives and includes.
sendalon_object_library(script_lang SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/preprocessor.cpp)

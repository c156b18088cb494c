# The text forms of the toolbox: values, times, colours, fonts, byte sets, week grids,
# property lists, text encodings and regular expressions (PCRE2 on UTF-16).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SENDALON_PCRE2_16 REQUIRED IMPORTED_TARGET GLOBAL libpcre2-16)

sendalon_object_library(classes_texts SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/value_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/colour_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/byte_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/week_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/property_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cue_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regex.cpp
  DEPENDS PkgConfig::SENDALON_PCRE2_16
)

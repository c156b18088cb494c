# The BER encoding rules, S101 framing with its CRC and keep-alives, and the Glow reader and output.
sendalon_object_library(emberplus_codec SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ember_ber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ember_s101.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ember_glow.cpp
)

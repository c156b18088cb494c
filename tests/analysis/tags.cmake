# Native tags written by the usual tag tools and broadcast headers written byte by byte, read
# back; damaged sizes, hostile XML and side-file names in any case.
sendalon_test(test_analysis_tags
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_analysis_tags.cpp
  LINK analysis_tags sendalon_app sendalon_classes
)

# Reports of the play log: the rows as the play-log route returns them, the text of each column,
# the export parameters kept per station, the report exporters (a plain CSV file and the airplay
# report formats of the collecting societies) and the module that registers them. Headless.
sendalon_object_library(scheduler_reports SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/report_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_exporters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_module.cpp
  DEPENDS sendalon_playlist sendalon_app sendalon_classes)

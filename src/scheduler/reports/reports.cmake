# Reports of the play log: the rows as the play-log route returns them, the text of each column,
# the export parameters kept per station, the report exporters (a plain CSV file and the airplay
# report formats of the collecting societies), the module that registers them, and the play log
# and its items read through the library's access client. Headless.
sendalon_object_library(scheduler_reports SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/report_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_exporters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_source.cpp
  DEPENDS dbclient_access db_types sendalon_playlist sendalon_app sendalon_classes)

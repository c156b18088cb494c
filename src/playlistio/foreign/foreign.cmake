# Importers for the playlist and log files of outside schedulers and playout systems: the
# structured text lists (CSV, the Zara list, the TPI language, simple CSV), the line-based logs of
# music and advertising schedulers, the whole-file logs of playout systems (DigAS, d'accord NAS,
# Carmen commercial, WinMedia EDT), and their registration with the factory.
sendalon_object_library(playlistio_foreign
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/foreign_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/structured_importers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scheduler_log_importers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/whole_file_importers.cpp
  DEPENDS playlistio_storage sendalon_fileitems sendalon_audio sendalon_playlist sendalon_app sendalon_classes
)
if(TARGET classes_enums_generated)
  add_dependencies(playlistio_foreign classes_enums_generated)
endif()

# The DHD family's dialogs: the RM2200D remote's dialog with its packet monitor.
sendalon_object_library(gui_dhdforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rm2200d_remote_form.cpp
  DEPENDS gui_remoteforms gui_config remote_dhd Qt6::Widgets
)

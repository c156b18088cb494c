# The dialogs of the Ember+ family: the parameter rule and its list page, the consumer remotes'
# dialog (generic and Lawo) with its monitor, its own connection on a thread of its own and the
# live tree of the device, and the provider remote's dialog with the note where it listens.
sendalon_object_library(gui_emberforms SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ember_tree_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ember_monitor_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ember_plus_forms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auron_remote_form.cpp
  DEPENDS gui_remoteforms gui_config gui_dialogs gui_skins gui_toolbox remote_emberplus remote_emberprovider remote_auron sendalon_emberplus
    Qt6::Widgets Qt6::Network
)

# Carts: cartwall items with their triggers, the cart player with its background load and
# cart commands, the page file and the legacy cart set.
sendalon_object_library(playout_carts
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_trigger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_item.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cart_player_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cartwall_page_file.cpp
  DEPENDS playout_players playout_sources playout_fader playlist_item playlist_playlist app_instance app_factory
          classes_lists classes_persist classes_model classes_texts classes_threads classes_xml classes_json
          classes_system classes_enums classes_files
)
if(TARGET classes_enums_generated)
  add_dependencies(playout_carts classes_enums_generated)
endif()

# The studio's start-up to a painted main window with a 1,000-item default playlist (p50/p99).
if(TARGET gui_mainform)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg Network)
  sendalon_bench(bench_gui_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_startup.cpp
    LINK sendalon_program gui_config gui_mainform gui_gridedit gui_massedit gui_browsers gui_textree gui_caches gui_helperwin gui_cartwall gui_mixeditor gui_albumart gui_processing gui_auth classes_clipboard sendalon_processing gui_itemprops gui_toolwin gui_playlistwin gui_players gui_waveform gui_files gui_prompts gui_playstate
    gui_feed gui_forms gui_buttons gui_skins gui_icons gui_paint gui_grid gui_toolbox gui_dialogs playout_engine
    playout_cartwall playout_carts playout_events playout_control playout_players playout_sources playout_fader
    playlist_factory playlist_logs playlist_outputs playlist_kinds playlist_playlist playlist_item audiomodel_mux
    audiomodel_silence audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing
    audiomodel_input audiomodel_output audiomodel_dsp audiomodel_filesource audiomodel_source audiomodel_wav
    audiomodel_core playout_content sendalon_playlistio sendalon_fileitems sendalon_analysis sendalon_db sendalon_playout
    app_ini classes_system classes_threads classes_json classes_xml classes_enums classes_texts classes_model
    classes_persist classes_lists classes_config classes_files classes_configobj classes_envelope classes_logic
    Qt6::Widgets Qt6::Svg Qt6::Network)
endif()

# The control panel's time to first paint with 47 pages, against a plain dialog of empty pages.
if(TARGET gui_config)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg Network)
  sendalon_bench(bench_gui_control_panel SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_control_panel.cpp
    LINK sendalon_program gui_config gui_forms gui_skins gui_icons gui_paint gui_grid gui_toolbox gui_dialogs sendalon_playout
    app_ini classes_system classes_threads classes_json classes_xml classes_enums classes_texts classes_model
    classes_persist classes_lists classes_config classes_files classes_configobj classes_envelope classes_logic
    Qt6::Widgets Qt6::Svg Qt6::Network)
endif()

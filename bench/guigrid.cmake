# The playlist grid repainting 10,000 items while the on-air progress moves (frame time p50/p99).
if(TARGET gui_grid)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
  sendalon_bench(bench_gui_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_grid.cpp
    LINK gui_grid gui_paint gui_icons gui_toolbox gui_dialogs gui_skins app_ini classes_system classes_threads classes_json classes_xml classes_enums
    classes_texts classes_model classes_persist classes_lists classes_config classes_files classes_configobj
    classes_envelope classes_logic Qt6::Widgets Qt6::Svg)
endif()

# List tree views: the tree's synchronisation with a 10,000-item list after one move, 100 inserts
# and a full shuffle, against a model reset of the same view and against Myers' difference of the
# same sequences (dtl, header-only: libdtl-dev in scripts/deps/gui.txt). The tree's two sources
# are compiled in, so the benchmark does not pull in the GUI groups around them.
if(TARGET gui_config)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
  sendalon_bench(bench_gui_list_tree SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_list_tree.cpp
    ${PROJECT_SOURCE_DIR}/src/gui/config/list_tree.cpp ${PROJECT_SOURCE_DIR}/src/gui/config/list_tree_sync.cpp
    LINK gui_skins gui_icons gui_toolbox gui_dialogs app_ini classes_system classes_threads classes_json classes_xml classes_enums
    classes_texts classes_model classes_persist classes_lists classes_config classes_files classes_configobj
    classes_envelope classes_logic Qt6::Widgets Qt6::Svg)
endif()

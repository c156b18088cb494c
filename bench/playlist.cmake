# The playlist's timing pass after a one-item edit, and after a full re-read of every item.
if(TARGET playlist_playlist AND TARGET playlist_cue AND TARGET playlist_item)
  sendalon_bench(bench_playlist_timing SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_playlist_timing.cpp
    LINK playlist_playlist playlist_cue playlist_item classes_envelope classes_lists classes_persist classes_model
    classes_texts classes_enums classes_threads classes_system classes_xml classes_json classes_files)
endif()

# The peak-data cache: a 60-minute item's peaks by decoding and then from the cache file.
if(TARGET gui_caches)
  sendalon_bench(bench_gui_caches SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_caches.cpp
    LINK gui_caches gui_albumart sendalon_playout analysis_peaks sendalon_sql audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
    QT_MAIN)
endif()

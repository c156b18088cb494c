# Importing a 10,000-line scheduler day log against CPython 3 (python3) applying the same regular
# expression line by line.
if(TARGET sendalon_playlistio)
  sendalon_bench(bench_foreign_playlists
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_foreign_playlists.cpp
    LINK sendalon_playlistio sendalon_fileitems sendalon_audiomodel sendalon_playlist sendalon_app sendalon_audio
      sendalon_classes
    QT_MAIN
  )
endif()

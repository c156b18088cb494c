# Loading and saving a 10,000-item own-format playlist against libxml2 alone on the same file.
if(TARGET sendalon_playlistio)
  find_package(LibXml2 REQUIRED)
  sendalon_bench(bench_playlistio
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_playlistio.cpp
    LINK sendalon_playlistio sendalon_audiomodel sendalon_playlist sendalon_app sendalon_audio sendalon_classes
      LibXml2::LibXml2
    QT_MAIN
  )
endif()

# Waveform peaks on a worker at every resolution with their cache, automatic cue points by
# level thresholds, and loudness, sample and true peak through libebur128.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
sendalon_object_library(analysis_peaks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/analysis_decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loudness_analyzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/auto_cue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peak_data_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peak_analyzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/multi_peak_analyzer.cpp
  DEPENDS audiomodel_mux audiomodel_silence audiomodel_wav audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
target_link_libraries(analysis_peaks PUBLIC PkgConfig::EBUR128)
if(TARGET classes_enums_generated)
  add_dependencies(analysis_peaks classes_enums_generated)
endif()

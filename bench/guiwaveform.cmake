# The waveform control drawing a 60-minute item at full zoom-out, peaks ready (frame time p50/p99).
if(TARGET gui_waveform)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg)
  sendalon_bench(bench_gui_waveform SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_gui_waveform.cpp
    LINK gui_waveform gui_toolbox gui_icons gui_dialogs gui_skins sendalon_playout Qt6::Widgets Qt6::Svg)
endif()

# The outside plug-in families: LV2 plug-ins through lilv, the broadcast processor library
# through dlopen, and the Windows-only DSP family kept as configuration.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
sendalon_object_library(processing_external
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lv2_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stereo_tool_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/winamp_dsp_plugin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/winamp_dsp_registry.cpp
  DEPENDS processing_params audiomodel_dsp audiomodel_source audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
target_link_libraries(processing_external PUBLIC PkgConfig::LILV ${CMAKE_DL_LIBS})
if(TARGET classes_enums_generated)
  add_dependencies(processing_external classes_enums_generated)
endif()

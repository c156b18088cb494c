# The sound-processing plug-ins' configuration forms: the base form (enable, channels, meters),
# the generic form of the parameterised plug-ins, the custom downmix's matrix, the silence
# detector's form, the LV2 editor (and its screen element), the broadcast processor's form and the form of the
# Windows-only family; and the dialogs through which the factory finds each of them.
sendalon_object_library(gui_processing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/downmix_config_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp_parameter_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp_plugin_config_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dsp_plugin_dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lv2_plugin_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lv2_tool_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silence_detector_config_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stereo_tool_config_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/winamp_dsp_config_form.cpp
  DEPENDS gui_config gui_actionforms gui_paint gui_skins processing_downmix processing_external processing_silence processing_params audiomodel_dsp audiomodel_core
          sendalon_playlist sendalon_app sendalon_audio sendalon_classes Qt6::Widgets
)

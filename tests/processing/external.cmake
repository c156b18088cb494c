# The outside plug-in families: an LV2 plug-in from Debian, a stand-in for the broadcast
# processor library built here, the Windows-only family; and every class as the program's
# start-up registers it.
add_library(fake_broadcast_processor SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_broadcast_processor.c)
set_target_properties(fake_broadcast_processor PROPERTIES C_VISIBILITY_PRESET default)
sendalon_test(test_processing_external
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_processing_external.cpp
  LINK sendalon_program processing_registry processing_external processing_encoder processing_silence processing_normalize processing_downmix processing_effects processing_params
       analysis_peaks audiomodel_mux audiomodel_silence audiomodel_filesource audiomodel_wav audiomodel_source audiomodel_output audiomodel_dsp audiomodel_core sendalon_playlist sendalon_app sendalon_audio sendalon_classes
)
if(TARGET test_processing_external)
  add_dependencies(test_processing_external fake_broadcast_processor)
  target_compile_definitions(test_processing_external PRIVATE
    SENDALON_FAKE_BROADCAST_PROCESSOR="$<TARGET_FILE:fake_broadcast_processor>")
  target_link_libraries(test_processing_external PRIVATE ${CMAKE_DL_LIBS})
endif()

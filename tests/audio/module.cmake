# The audio module on a started instance, and the virtual mixer over logical devices rendered
# offline.
sendalon_test(test_audio_module
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_module.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_module_bed.cpp
  LINK audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source
       audiomodel_wav audiomodel_core
  CONCURRENCY
)

# The virtual mixer: regions into their routed devices, routing changes, fallbacks, and routing
# changes racing with sources.
sendalon_test(test_audio_module_vmixer
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_module_vmixer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_module_bed.cpp
  LINK audiomodel_module audiomodel_jack audiomodel_pulse audiomodel_physical audiomodel_routing audiomodel_input audiomodel_output audiomodel_dsp audiomodel_source
       audiomodel_wav audiomodel_core
  CONCURRENCY
)

# The model's item kinds made by the factory from their class IDs, as the program registers them.
sendalon_test(test_audio_item_classes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_item_classes.cpp
  LINK sendalon_audiomodel
)

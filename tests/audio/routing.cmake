# The audio routing over real device lists on a started instance.
sendalon_test(test_audio_routing
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_routing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_routing_bed.cpp
  LINK audiomodel_routing audiomodel_input audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
  CONCURRENCY
)

# The instance's own routings, made by the installed maker.
sendalon_test(test_audio_routing_instance
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_routing_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_routing_bed.cpp
  LINK audiomodel_routing audiomodel_input audiomodel_dsp audiomodel_source audiomodel_wav audiomodel_core
)

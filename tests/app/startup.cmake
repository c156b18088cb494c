# Start-up: the command line and unit initialisation in-process, and the real executable.
sendalon_test(test_startup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_startup_process.cpp
  LINK app_startup app_factory app_ini classes_model classes_lists classes_persist classes_files
    classes_config classes_texts classes_xml classes_json classes_enums classes_threads classes_system
  TIMEOUT 120)
if(TARGET test_startup)
  target_compile_definitions(test_startup PRIVATE SENDALON_EXECUTABLE="$<TARGET_FILE:sendalon>")
  add_dependencies(test_startup sendalon)
endif()

# The instance as the program makes it (its own wiring, modules and run-mode settings), with
# what a station relies on: routing nodes, classes, live feeds, hook frames, the system log on
# disk. Plays into PulseAudio null sinks of the test services where sound is checked.
sendalon_test(test_startup_instance SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_startup_instance.cpp
  LINK sendalon_program
  LABELS integration
  SERIAL
  TIMEOUT 300)
if(TARGET test_startup_instance)
  target_compile_definitions(test_startup_instance PRIVATE SENDALON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# The real studio on a virtual display, stopped by the signals a service manager and a terminal
# send. It runs beside other tests: display, port, root folder and home are its own, and the
# limits it checks (an end within 30 s) are no real-time ones.
if(NOT SENDALON_TSAN)
  sendalon_test(test_startup_studio SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_startup_studio.cpp
    LINK sendalon_audio Qt6::Core
    LABELS integration gui
    TIMEOUT 600)
  target_compile_definitions(test_startup_studio PRIVATE SENDALON_EXECUTABLE="$<TARGET_FILE:sendalon>")
  add_dependencies(test_startup_studio sendalon)
  set_tests_properties(test_startup_studio PROPERTIES RESOURCE_LOCK virtual_display)
endif()

# The program's wiring: every area's makers, seams, classes and modules, as the main block and
# the start-up tests install them. Outside every area, like the main block.
#
# sendalon_program_core: the headless wiring, linking no part of the user interface.
# sendalon_program: the studio's entry (program_setup.h) on it, adding the user interface's part.
# sendalon_program_headless: the same entry without the user interface, for what runs without
# one (the concurrency tests under ThreadSanitizer then build no unit of the user interface).
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
add_library(sendalon_program_core STATIC ${CMAKE_CURRENT_LIST_DIR}/program_core.cpp)
sendalon_target_defaults(sendalon_program_core)
sendalon_use_pch(sendalon_program_core)
target_link_libraries(sendalon_program_core PUBLIC scheduler_reports scheduler_actions scheduler_generator sendalon_scripting sendalon_dbclient sendalon_logging sendalon_tools sendalon_remote sendalon_playout
  sendalon_playlistio sendalon_fileitems sendalon_processing sendalon_streaming sendalon_audiomodel sendalon_playlist
  sendalon_app sendalon_classes Qt6::Core)
# The advertising module and the refresher of stored hours, with the scheduler groups its blocks
# are made with.
target_link_libraries(sendalon_program_core PUBLIC scheduler_advertising scheduler_blocks scheduler_pick scheduler_history
  scheduler_settings)
# The library importers and exporters, registered with the core classes.
target_link_libraries(sendalon_program_core PUBLIC scheduler_libraryio)

add_library(sendalon_program STATIC ${CMAKE_CURRENT_LIST_DIR}/program_setup.cpp)
sendalon_target_defaults(sendalon_program)
sendalon_use_pch(sendalon_program)
target_link_libraries(sendalon_program PUBLIC sendalon_program_core sendalon_gui classes_clipboard remote_hotkeygui Qt6::Core Qt6::Gui)

add_library(sendalon_program_headless STATIC ${CMAKE_CURRENT_LIST_DIR}/program_headless.cpp)
sendalon_target_defaults(sendalon_program_headless)
sendalon_use_pch(sendalon_program_headless)
target_link_libraries(sendalon_program_headless PUBLIC sendalon_program_core)

# Both define the entry's functions: a target that linked the two would get whichever the linker
# met first. Each names its kind of entry, and CMake refuses a target whose links name two.
foreach(entry sendalon_program sendalon_program_headless)
  set_property(TARGET ${entry} PROPERTY COMPATIBLE_INTERFACE_STRING SENDALON_PROGRAM_ENTRY)
endforeach()
set_property(TARGET sendalon_program PROPERTY INTERFACE_SENDALON_PROGRAM_ENTRY studio)
set_property(TARGET sendalon_program_headless PROPERTY INTERFACE_SENDALON_PROGRAM_ENTRY headless)

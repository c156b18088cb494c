# The program's wiring: every area's makers, seams, classes and modules, as the main block and
# the start-up tests install them. Outside every area, like the main block.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
add_library(sendalon_program STATIC ${CMAKE_CURRENT_LIST_DIR}/program_setup.cpp)
sendalon_target_defaults(sendalon_program)
sendalon_use_pch(sendalon_program)
target_link_libraries(sendalon_program PUBLIC sendalon_dbclient sendalon_tools sendalon_remote sendalon_playout
  sendalon_playlistio sendalon_fileitems sendalon_processing sendalon_streaming sendalon_gui sendalon_audiomodel
  sendalon_playlist sendalon_app sendalon_classes classes_clipboard Qt6::Core Qt6::Gui)

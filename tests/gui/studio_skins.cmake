# The look of the real studio program on a virtual display, driven through its TCP remote: dark
# mode, skin reload, the site's icons and the dark-mode preference (screenshots
# test_gui_studio_skins_*.png next to the binary); and the item-type icons of the collection.
# It runs beside other tests (never beside another that starts a virtual display): its display,
# remote port, home and configuration are its own, and it waits for each state before a screenshot.
if(NOT SENDALON_TSAN)
  sendalon_test(test_gui_studio_skins
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gui_studio_skins.cpp
    LINK ${SENDALON_GUI_TEST_LINK} Qt6::Network
    LABELS integration gui
    GUI
    TIMEOUT 600
  )
  target_compile_definitions(test_gui_studio_skins PRIVATE SENDALON_PROGRAM="$<TARGET_FILE:sendalon>")
  add_dependencies(test_gui_studio_skins sendalon)
  # Virtual displays of tests that overlap can take each other's display: one Xvfb ending while
  # another starts removed the newcomer's socket ("could not connect to display :0"). The tests
  # that start one take turns.
  set_tests_properties(test_gui_studio_skins PROPERTIES RESOURCE_LOCK virtual_display)
endif()

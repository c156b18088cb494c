# The clipboard on Qt Gui: named formats as MIME types. Only programs with a GUI application
# link this group; the headless core reaches the clipboard through the backend it installs.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)

sendalon_object_library(classes_clipboard SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_qt.cpp
  DEPENDS Qt6::Gui
)
if(TARGET classes_enums_generated)
  add_dependencies(classes_clipboard classes_enums_generated)
endif()

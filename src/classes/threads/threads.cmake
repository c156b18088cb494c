sendalon_object_library(classes_threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simple_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_rec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_gui_queue.cpp
)

# The consumer engine: walks a provider's tree, keeps it up to date, writes values, answers and
# sends keep-alives; fed bytes by its owner's transport.
sendalon_object_library(emberplus_consumer SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ember_plus_consumer.cpp
  DEPENDS emberplus_tree classes_system
)

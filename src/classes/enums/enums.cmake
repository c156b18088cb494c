# The enumeration and set types of the system, generated from one declaration file, and the key,
# caption and set conversions that read their type information.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(SENDALON_ENUM_DECLARATIONS ${CMAKE_CURRENT_LIST_DIR}/enum_types.decl)
set(SENDALON_ENUM_GENERATOR ${PROJECT_SOURCE_DIR}/scripts/gen_enums.py)
set(SENDALON_ENUM_OUTPUT_ROOT ${PROJECT_BINARY_DIR}/generated)
set(SENDALON_ENUM_OUTPUTS
  ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_types.h
  ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_traits.h
  ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_types.cpp)

# Every unit group reaches the generated header through instance_data.h, so it must exist before
# the first build runs; the build rule below keeps it current afterwards. The generator only
# rewrites files whose text changes.
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${SENDALON_ENUM_GENERATOR} ${SENDALON_ENUM_DECLARATIONS} ${SENDALON_ENUM_OUTPUT_ROOT}
  RESULT_VARIABLE SENDALON_ENUM_RESULT
  ERROR_VARIABLE SENDALON_ENUM_ERROR)
if(NOT SENDALON_ENUM_RESULT EQUAL 0)
  message(WARNING "The enumeration declarations were not turned into C++: ${SENDALON_ENUM_ERROR}")
endif()

add_custom_command(
  OUTPUT ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_types.stamp
  BYPRODUCTS ${SENDALON_ENUM_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${SENDALON_ENUM_GENERATOR} ${SENDALON_ENUM_DECLARATIONS} ${SENDALON_ENUM_OUTPUT_ROOT}
  COMMAND ${CMAKE_COMMAND} -E touch ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_types.stamp
  DEPENDS ${SENDALON_ENUM_DECLARATIONS} ${SENDALON_ENUM_GENERATOR}
  COMMENT "Generating the enumeration types"
  VERBATIM)
add_custom_target(classes_enums_generated DEPENDS ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_types.stamp)

sendalon_object_library(classes_enums SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/enum_rtti.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enum_conv.cpp
  ${SENDALON_ENUM_OUTPUT_ROOT}/classes/enums/enum_types.cpp
)
add_dependencies(classes_enums classes_enums_generated)

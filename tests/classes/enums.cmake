# The enumeration catalogue and its conversions; the translation tests read a German catalogue
# compiled here from data/locale, the generator tests run the generator on broken declarations.
find_program(SENDALON_MSGFMT msgfmt)
# The system interpreter starts fastest; a version manager's shim in PATH costs half a second a
# run.
find_program(SENDALON_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SENDALON_SYSTEM_PYTHON3)
  find_package(Python3 COMPONENTS Interpreter)
  set(SENDALON_SYSTEM_PYTHON3 ${Python3_EXECUTABLE})
endif()

sendalon_test(test_enums SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_enum_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_enum_conv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_enum_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_enum_translation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_enum_generator.cpp
  LINK classes_enums
  CONCURRENCY)

if(TARGET test_enums)
  add_dependencies(test_enums classes_enums_generated)
  target_compile_definitions(test_enums PRIVATE
    SENDALON_ENUM_GENERATOR="${PROJECT_SOURCE_DIR}/scripts/gen_enums.py"
    SENDALON_ENUM_DECLARATIONS="${PROJECT_SOURCE_DIR}/src/classes/enums/enum_types.decl")
  if(SENDALON_SYSTEM_PYTHON3)
    target_compile_definitions(test_enums PRIVATE SENDALON_PYTHON="${SENDALON_SYSTEM_PYTHON3}")
  endif()
  if(SENDALON_MSGFMT)
    set(SENDALON_TEST_LOCALE ${CMAKE_CURRENT_BINARY_DIR}/locale)
    set(SENDALON_TEST_CATALOGUE ${SENDALON_TEST_LOCALE}/de/LC_MESSAGES/sendalon.mo)
    add_custom_command(
      OUTPUT ${SENDALON_TEST_CATALOGUE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${SENDALON_TEST_LOCALE}/de/LC_MESSAGES
      COMMAND ${SENDALON_MSGFMT} --check -o ${SENDALON_TEST_CATALOGUE}
              ${PROJECT_SOURCE_DIR}/data/locale/de/LC_MESSAGES/sendalon.po
      DEPENDS ${PROJECT_SOURCE_DIR}/data/locale/de/LC_MESSAGES/sendalon.po
      COMMENT "Compiling the German test catalogue"
      VERBATIM)
    add_custom_target(test_enums_catalogue DEPENDS ${SENDALON_TEST_CATALOGUE})
    add_dependencies(test_enums test_enums_catalogue)
    target_compile_definitions(test_enums PRIVATE SENDALON_TEST_LOCALE_DIR="${SENDALON_TEST_LOCALE}")
  endif()
endif()

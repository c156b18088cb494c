sendalon_object_library(classes_system SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/random.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rounding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bug_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
)

# Symbolised backtraces in bug reports; without the library reports carry function names of
# exported symbols and raw addresses only.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SENDALON_LIBDW QUIET IMPORTED_TARGET libdw)
endif()
if(SENDALON_LIBDW_FOUND)
  target_link_libraries(classes_system PUBLIC PkgConfig::SENDALON_LIBDW)
  target_compile_definitions(classes_system PRIVATE SENDALON_HAVE_LIBDW=1)
endif()
target_link_libraries(classes_system PUBLIC ${CMAKE_DL_LIBS})

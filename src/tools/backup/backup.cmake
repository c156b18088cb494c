# Backups of the configuration as ZIP archives through libzip: written through a temporary file,
# restored through a temporary folder after every entry was checked.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SENDALON_LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
sendalon_object_library(tools_backup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config_backup.cpp
  DEPENDS classes_system PkgConfig::SENDALON_LIBZIP)

# Configuration backups as ZIP archives, read back by unzip and Python's zipfile; crafted and
# damaged archives made by Python's zipfile.
sendalon_test(test_config_backup SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_config_backup.cpp
  LINK tools_backup sendalon_classes)

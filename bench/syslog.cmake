# The system log under load: entries per second from logging to the last line in the daily
# file, and the peak memory on the way.
sendalon_bench(bench_system_log SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bench_system_log.cpp
  LINK app_syslog classes_configobj classes_lists classes_model classes_persist classes_files classes_config
    classes_texts classes_xml classes_json classes_enums classes_threads classes_system QT_MAIN)

# Downloading through our HTTP client (and the download action of a started instance) against
# the curl tool, from the same local server.
if(TARGET app_http AND TARGET sendalon_program_headless)
  sendalon_bench(bench_http_download SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench_http_download.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/http_fixture.cpp
    LINK sendalon_program_headless app_http app_filedata classes_model classes_lists classes_persist classes_files classes_config
      classes_texts classes_xml classes_json classes_enums classes_threads classes_system)
  target_compile_definitions(bench_http_download PRIVATE
    SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()

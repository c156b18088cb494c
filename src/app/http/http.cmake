# HTTP and FTP clients on libcurl, and file data of web addresses downloaded while they play.
# Global: the area library passes the dependency on to targets in other folders.
find_package(CURL REQUIRED GLOBAL)
sendalon_object_library(app_http SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cached_http_file_data.cpp
  DEPENDS CURL::libcurl
)
if(TARGET classes_enums_generated)
  add_dependencies(app_http classes_enums_generated)
endif()

# Mail over SMTP through libcurl: the client, the program's mail module that SendConfiguredEmail
# finds, and the e-mail now-playing output.
sendalon_object_library(logging_smtp SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/smtp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/email_log_interface.cpp
  DEPENDS app_factory tools_expand tools_itemops classes_threads logging_nowplaying CURL::libcurl
)
add_dependencies(logging_smtp classes_enums_generated)

# Mail over SMTP against an aiosmtpd sink on loopback with test CAs made by openssl: the client's
# transports and mechanisms, the certificate check, and the program's three senders on an
# instance made by its start-up. Mail and texts, not sound: it runs beside other tests.
sendalon_test(test_smtp_mail SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_smtp_mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../app/http_fixture.cpp
  LINK sendalon_program_headless sendalon_logging
  LABELS integration
  TIMEOUT 300)
if(TARGET test_smtp_mail)
  target_compile_definitions(test_smtp_mail PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()

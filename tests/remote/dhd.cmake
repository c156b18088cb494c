# The DHD console family: its configuration records against sections written by hand, and its
# message protocol (TCP packets and both serial framings) against byte vectors. The family's
# library holds the remote too, so they link what the remote uses.
sendalon_test(test_dhd_types
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dhd_types.cpp
  LINK sendalon_program_headless remote_dhd ${SENDALON_REMOTE_TCP_TEST_LINK}
)

sendalon_test(test_dhd_protocol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dhd_protocol.cpp
  LINK sendalon_program_headless remote_dhd ${SENDALON_REMOTE_TCP_TEST_LINK}
)

# The DHD console remote the program's module makes, against a console simulator of the test's
# own on loopback TCP, driving players and the cartwall on the offline engine.
sendalon_test(test_dhd_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dhd_remote.cpp
  LINK sendalon_program_headless remote_dhd remote_serial ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)

# The RM2200D remote made by start-up from its section, against a console simulator of the test's
# own on loopback TCP; its settings changed while packets arrive (the thread checker runs it).
sendalon_test(test_rm2200d_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rm2200d_remote.cpp
  LINK sendalon_program_headless remote_dhd ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 300
)

# The DHD REST label output made by start-up from part "logging", against the recording web server
# of the now-playing tests standing in for the console: labels and album art as it receives them.
sendalon_test(test_dhd_rest_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dhd_rest_log.cpp ${CMAKE_CURRENT_LIST_DIR}/../app/http_fixture.cpp
  LINK sendalon_program_headless remote_dhd Qt6::Gui
  LABELS integration
  TIMEOUT 300
)
if(TARGET test_dhd_rest_log)
  target_compile_definitions(test_dhd_rest_log PRIVATE SENDALON_HTTP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/app/fixtures")
endif()

# Scripts reach the DHD remotes made by start-up from remote.ini through the DHD module's script
# plug-ins: lookups, methods, constants and types, and a background script's console events from
# consoles of the test's own on loopback TCP.
sendalon_test(test_dhd_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dhd_script.cpp
  LINK sendalon_program_headless remote_dhd remote_scripting ${SENDALON_REMOTE_TCP_TEST_LINK}
  TIMEOUT 300
)

# The DHD Control API remote made by start-up from remote.ini on the program's playout rendered
# offline, against a console of the test's own on python3-websockets (test_dhd_control_api_console.py);
# the console floods values while the settings change (the thread checker runs it); a script's
# requests through the module's plug-in.
sendalon_test(test_dhd_control_api
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dhd_control_api.cpp
  LINK sendalon_program_headless remote_dhd remote_scripting ${SENDALON_REMOTE_TCP_TEST_LINK}
  CONCURRENCY
  TIMEOUT 600
)
if(TARGET test_dhd_control_api)
  target_compile_definitions(test_dhd_control_api PRIVATE
    SENDALON_CONTROL_API_CONSOLE="${CMAKE_CURRENT_LIST_DIR}/test_dhd_control_api_console.py")
endif()

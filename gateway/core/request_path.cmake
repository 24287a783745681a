# Request path: helpers, protocol object, connection server, back-office exchange.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

target_sources(gateway_core PRIVATE
  core/text_helpers.cpp
  core/daily_log.cpp
  core/xml_doc.cpp
  core/pda_client.cpp
  core/command_handlers.cpp
  core/command_table.cpp
  core/backoffice_exchange.cpp
  core/request_framer.cpp
  core/connection_server.cpp
  core/gateway_core.cpp
)
target_link_libraries(gateway_core PRIVATE PkgConfig::SODIUM)

add_executable(gateway_request_tests
  ${CMAKE_CURRENT_LIST_DIR}/../tests/request_path_helpers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/request_path_protocol_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/request_path_framing_test.cpp
)
target_link_libraries(gateway_request_tests PRIVATE gateway_core test_support GTest::gtest_main GTest::gmock)
add_unit_tests(gateway_request_tests unit)

add_executable(gateway_request_integration_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/request_path_server_test.cpp)
target_link_libraries(gateway_request_integration_tests PRIVATE gateway_core backoffice_sim handheld_client
                      test_support GTest::gtest_main GTest::gmock)
add_unit_tests(gateway_request_integration_tests integration)

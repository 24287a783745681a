# Request path: helpers, protocol object, connection server, back-office exchange.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

target_sources(gateway_core PRIVATE
  core/text_helpers.cpp
  core/xml_doc.cpp
  core/pda_client.cpp
  core/command_handlers.cpp
  core/command_table.cpp
  core/back_office_exchange.cpp
  core/request_framer.cpp
  core/connection_server.cpp
  core/gateway_core.cpp
  core/memo_batcher.cpp
)
target_link_libraries(gateway_core PRIVATE PkgConfig::SODIUM)

add_gateway_tests(gateway_request_tests unit SOURCES
  request_path_helpers_test.cpp request_path_protocol_test.cpp request_path_framing_test.cpp
  request_path_limits_test.cpp)
add_gateway_tests(gateway_request_integration_tests integration SOURCES request_path_server_test.cpp
  LIBS back_office_sim handheld_client)

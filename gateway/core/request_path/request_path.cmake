# Request path: helpers, protocol object, connection server, back-office exchange.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/text_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pda_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/back_office_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_framer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gateway_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memo_batcher.cpp
)
target_link_libraries(gateway_core PRIVATE PkgConfig::SODIUM)

add_gateway_tests(gateway_request_tests unit SOURCES
  request_path_helpers_test.cpp request_path_protocol_test.cpp request_path_framing_test.cpp
  request_path_limits_test.cpp)
add_gateway_tests(gateway_request_integration_tests integration SOURCES request_path_server_test.cpp
  LIBS back_office_sim handheld_client)

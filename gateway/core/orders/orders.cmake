# Table operations, dish ordering and the bill parser.
target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/order_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/back_office_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bill_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desk_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dish_handlers.cpp
)

add_gateway_tests(gateway_order_tests unit SOURCES
  order_bill_parser_test.cpp order_dish_test.cpp order_desk_test.cpp)

# A whole handheld session through the connection server and the simulated back office.
add_gateway_tests(gateway_order_session_tests integration SOURCES order_session_test.cpp
  LIBS back_office_sim demo_data handheld_client)
target_compile_definitions(gateway_order_session_tests
                           PRIVATE ORDER_RULES_DIR="${CMAKE_SOURCE_DIR}/tools/back-office-sim/rules")

# Table operations, dish ordering and the bill parser.
target_sources(gateway_core PRIVATE
  core/order_text.cpp
  core/request_fields.cpp
  core/back_office_command.cpp
  core/bill_parser.cpp
  core/desk_handlers.cpp
  core/dish_handlers.cpp
)

add_executable(gateway_order_tests
  tests/order_bill_parser_test.cpp
  tests/order_dish_test.cpp
  tests/order_desk_test.cpp
)
target_link_libraries(gateway_order_tests PRIVATE gateway_core test_support GTest::gtest_main GTest::gmock)
add_unit_tests(gateway_order_tests unit)

# A whole handheld session through the connection server and the simulated back office.
add_executable(gateway_order_session_tests tests/order_session_test.cpp)
target_link_libraries(gateway_order_session_tests PRIVATE gateway_core backoffice_sim demo_data handheld_client
                                                          test_support GTest::gtest_main)
target_compile_definitions(gateway_order_session_tests
                           PRIVATE ORDER_RULES_DIR="${CMAKE_SOURCE_DIR}/tools/backoffice-sim/rules")
add_unit_tests(gateway_order_session_tests integration)

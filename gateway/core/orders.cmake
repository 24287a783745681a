# Table operations, dish ordering and the bill parser.
target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/order_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bill_parser.cpp
)

add_executable(gateway_order_tests
  ${CMAKE_CURRENT_LIST_DIR}/../tests/order_bill_parser_test.cpp
)
target_link_libraries(gateway_order_tests PRIVATE gateway_core GTest::gtest_main GTest::gmock)
add_unit_tests(gateway_order_tests unit)

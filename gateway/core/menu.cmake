# Dish catalogue, lookup tables, the query command and the file commands.
target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plain_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/product.cpp
  ${CMAKE_CURRENT_LIST_DIR}/product_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kouw_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dept_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/category_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canb_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zuot_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_handlers.cpp
)

add_executable(gateway_menu_tests
  ${CMAKE_CURRENT_LIST_DIR}/../tests/menu_catalogue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/menu_lookup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/menu_query_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/menu_files_test.cpp
)
target_link_libraries(gateway_menu_tests PRIVATE gateway_core test_support GTest::gtest_main GTest::gmock)
add_unit_tests(gateway_menu_tests unit)

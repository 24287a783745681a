# Dish catalogue, lookup tables, the query command and the file commands.
target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plain_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/product.cpp
  ${CMAKE_CURRENT_LIST_DIR}/product_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_stamp.cpp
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

add_gateway_tests(gateway_menu_tests unit SOURCES
  menu_catalogue_test.cpp menu_lookup_test.cpp menu_query_test.cpp menu_query_builders_test.cpp
  menu_files_test.cpp LIBS demo_data)

# Qt window layer and the Orvane executable.
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)

add_library(gateway_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frm_vy_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frm_vy_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frm_pad_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frm_caip_choose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_menu_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_wizard_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_picture_page.cpp
)
target_link_libraries(gateway_ui PUBLIC gateway_core gateway_pad shared_qt shared_desktop Qt6::Widgets Qt6::PrintSupport)

add_executable(Orvane ${CMAKE_CURRENT_LIST_DIR}/../main.cpp)
target_link_libraries(Orvane PRIVATE gateway_ui)
set_target_properties(Orvane PROPERTIES OUTPUT_NAME Orvane)

add_gateway_tests(gateway_gui_tests gui NO_MAIN SOURCES program_gui_test.cpp LIBS gateway_ui back_office_sim
  handheld_client)
add_dependencies(gateway_gui_tests Orvane)
target_link_libraries(gateway_gui_tests PRIVATE test_gui_main)
target_compile_definitions(gateway_gui_tests PRIVATE ORVANE_PATH="$<TARGET_FILE:Orvane>")

# Orvane's failed starts, run as a process.
add_gateway_tests(gateway_start_tests integration SOURCES program_start_test.cpp)
add_dependencies(gateway_start_tests Orvane)
target_compile_definitions(gateway_start_tests PRIVATE ORVANE_PATH="$<TARGET_FILE:Orvane>")

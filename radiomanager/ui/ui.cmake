# The dialogs, the VY executable and the tests that run it.
add_library(radiomanager_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/dev_list_dlg.cpp ${CMAKE_CURRENT_LIST_DIR}/logon_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_set.cpp ${CMAKE_CURRENT_LIST_DIR}/vy_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/broadcast_dl.cpp ${CMAKE_CURRENT_LIST_DIR}/test_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_tree.cpp)
target_link_libraries(radiomanager_ui PUBLIC radiomanager_core shared_qt shared_desktop Qt6::Widgets)
add_executable(VY ${CMAKE_CURRENT_LIST_DIR}/../main.cpp)
target_link_libraries(VY PRIVATE radiomanager_ui)

# A device library that lacks an export, for the start that must refuse it.
add_library(vysdk_without_send_data MODULE ${CMAKE_CURRENT_LIST_DIR}/../tests/vysdk_without_send_data.cpp)
target_include_directories(vysdk_without_send_data PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(vysdk_without_send_data PROPERTIES CXX_VISIBILITY_PRESET hidden)

add_radiomanager_tests(radiomanager_program_tests integration SOURCES vy_program_test.cpp
                       LIBS back_office_sim vysdk_stub_control)
add_dependencies(radiomanager_program_tests VY vysdk_stub vysdk_without_send_data)
target_compile_definitions(radiomanager_program_tests PRIVATE VY_PATH="$<TARGET_FILE:VY>"
  VYSDK_STUB_PATH="$<TARGET_FILE:vysdk_stub>"
  VYSDK_WITHOUT_SEND_DATA_PATH="$<TARGET_FILE:vysdk_without_send_data>")

add_radiomanager_tests(radiomanager_gui_tests gui NO_MAIN SOURCES vy_gui_test.cpp
                       LIBS radiomanager_ui back_office_sim vysdk_stub_control)
add_dependencies(radiomanager_gui_tests vysdk_stub)
target_link_libraries(radiomanager_gui_tests PRIVATE test_gui_main)
target_compile_definitions(radiomanager_gui_tests PRIVATE VYSDK_STUB_PATH="$<TARGET_FILE:vysdk_stub>")

add_radiomanager_tests(radiomanager_download_page_tests gui NO_MAIN SOURCES broadcast_dl_gui_test.cpp
                       LIBS radiomanager_ui test_gui_main)

add_radiomanager_tests(radiomanager_download_e2e_tests integration NO_MAIN SOURCES download_e2e_gui_test.cpp
                       LIBS radiomanager_ui back_office_sim vysdk_stub_control)
add_dependencies(radiomanager_download_e2e_tests vysdk_stub)
target_link_libraries(radiomanager_download_e2e_tests PRIVATE test_gui_main)
target_compile_definitions(radiomanager_download_e2e_tests PRIVATE VYSDK_STUB_PATH="$<TARGET_FILE:vysdk_stub>")

# The manager's exception log, round button, operator login, link test, short messages and the later builds'
# pieces. Included from the manager's CMakeLists; paths are relative to this file.
set(_tm ${CMAKE_CURRENT_LIST_DIR})

add_library(termmanager_extras STATIC
  ${_tm}/core/login_file.cpp
  ${_tm}/core/link_test_report.cpp
  ${_tm}/core/msg_serv.cpp
  ${_tm}/core/link_test.cpp
  ${_tm}/core/short_messages.cpp
)
target_include_directories(termmanager_extras PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(termmanager_extras PUBLIC termmanager_core shared platform Threads::Threads)

add_library(termmanager_extras_ui STATIC
  ${_tm}/ui/hemi_btn.cpp
  ${_tm}/ui/login.cpp
  ${_tm}/ui/manager_application.cpp
)
target_link_libraries(termmanager_extras_ui PUBLIC termmanager_extras Qt6::Widgets)

add_executable(termmanager_extras_tests
  ${_tm}/tests/exception_log_test.cpp
  ${_tm}/tests/link_test_report_test.cpp
  ${_tm}/tests/msg_serv_test.cpp
  ${_tm}/tests/link_test_test.cpp
  ${_tm}/tests/short_messages_test.cpp
)
target_link_libraries(termmanager_extras_tests PRIVATE termmanager_extras terminal_sim test_support GTest::gtest_main GTest::gmock)
add_unit_tests(termmanager_extras_tests unit)

add_executable(termmanager_extras_gui_tests
  ${_tm}/tests/hemi_btn_test.cpp
  ${_tm}/tests/login_test.cpp
  ${_tm}/tests/gui_test_main.cpp
)
target_link_libraries(termmanager_extras_gui_tests PRIVATE termmanager_extras_ui test_support GTest::gtest GTest::gmock)
add_unit_tests(termmanager_extras_gui_tests gui)

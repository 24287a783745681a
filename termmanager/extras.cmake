# The manager's exception log, round button, operator login, link test and short messages. Included from
# the manager's CMakeLists after its core; paths are relative to this file.
set(_tm ${CMAKE_CURRENT_LIST_DIR})

target_sources(termmanager_core PRIVATE
  ${_tm}/core/exception_log.cpp
  ${_tm}/core/link_test.cpp
  ${_tm}/core/link_test_report.cpp
  ${_tm}/core/login_file.cpp
  ${_tm}/core/msg_serv.cpp
  ${_tm}/core/short_messages.cpp
)

add_library(termmanager_extras_ui STATIC
  ${_tm}/ui/hemi_btn.cpp
  ${_tm}/ui/link_test_panel.cpp
  ${_tm}/ui/login.cpp
  ${_tm}/ui/manager_application.cpp
)
target_link_libraries(termmanager_extras_ui PUBLIC termmanager_core Qt6::Widgets)

add_termmanager_tests(termmanager_extras_tests unit SOURCES
  exception_log_test.cpp link_test_report_test.cpp msg_serv_test.cpp link_test_test.cpp short_messages_test.cpp
  manager_extras_test.cpp later_builds_test.cpp
  LIBS terminal_sim)

add_termmanager_tests(termmanager_extras_gui_tests gui NO_MAIN SOURCES
  hemi_btn_test.cpp login_test.cpp main_frm_extras_test.cpp manager_application_test.cpp gui_test_main.cpp LIBS termmanager_ui terminal_sim)

# The main window uses the login, the round buttons and the link-test panel.
target_link_libraries(termmanager_ui PUBLIC termmanager_extras_ui)

# The later builds: the same program over their own profiles.
foreach(build Corvella Dunmere)
  add_executable(${build} ${_tm}/main.cpp)
  target_link_libraries(${build} PRIVATE termmanager_ui shared_qt)
  target_compile_definitions(${build} PRIVATE TERMMANAGER_PROGRAM="${build}")
endforeach()

add_termmanager_tests(later_builds_integration_tests integration SOURCES corvella_integration_test.cpp
  LIBS back_office_sim)
add_dependencies(later_builds_integration_tests Corvella Dunmere)
target_compile_definitions(later_builds_integration_tests PRIVATE CORVELLA_PATH="$<TARGET_FILE:Corvella>"
  DUNMERE_PATH="$<TARGET_FILE:Dunmere>")

# Settings, device registry, device lookup, check/login.
find_package(Poco REQUIRED COMPONENTS Foundation)

target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mobile_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_uid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_login_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gateway_program.cpp
)
target_link_libraries(gateway_core PRIVATE Poco::Foundation)

add_executable(gateway_program_tests
  ${CMAKE_CURRENT_LIST_DIR}/../tests/program_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/program_mobile_mgr_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/program_check_login_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/program_device_lookup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tests/program_gateway_program_test.cpp
)
target_link_libraries(gateway_program_tests PRIVATE gateway_core test_support GTest::gtest_main GTest::gmock)
add_unit_tests(gateway_program_tests unit)

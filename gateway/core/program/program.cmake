# Settings, device registry, device lookup, check/login.
find_package(Poco REQUIRED COMPONENTS Foundation)

target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mobile_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_uid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_login_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gateway_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sibling_program.cpp
)
target_link_libraries(gateway_core PRIVATE Poco::Foundation)

add_gateway_tests(gateway_program_tests unit SOURCES
  program_settings_test.cpp program_mobile_mgr_test.cpp program_check_login_test.cpp
  program_device_lookup_test.cpp program_gateway_program_test.cpp)

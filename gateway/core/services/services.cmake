# Reservations, member cards, printing and report pages, and the guest's service requests.
target_sources(gateway_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/service_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reservation_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/card_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payment_handlers.cpp
)

add_gateway_tests(gateway_service_tests unit SOURCES service_reservation_test.cpp service_request_test.cpp service_payment_test.cpp
  LIBS payment_sim)

# Tablet payments through the connection server against the payment service stand-in.
add_gateway_tests(gateway_payment_session_tests integration SOURCES service_payment_session_test.cpp
  LIBS payment_sim handheld_client demo_data)

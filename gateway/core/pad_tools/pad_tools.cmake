# Pad tools: several menus, the category tree, the set-meal wizard, dish pictures and media. A library of
# its own, since only the pad tools window needs Qt's image classes and libjpeg.
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(JPEG REQUIRED)

add_library(gateway_pad STATIC
  ${CMAKE_CURRENT_LIST_DIR}/category_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wizard_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dish_media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dish_search.cpp
)
target_link_libraries(gateway_pad PUBLIC gateway_core Qt6::Gui PRIVATE JPEG::JPEG)

add_gateway_tests(gateway_pad_tests unit SOURCES pad_menu_files_test.cpp pad_wizard_test.cpp pad_media_test.cpp
  LIBS gateway_pad)

add_gateway_tests(gateway_pad_gui_tests gui NO_MAIN SOURCES pad_gui_test.cpp LIBS gateway_ui test_gui_main)

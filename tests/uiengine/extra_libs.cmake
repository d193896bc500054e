include(${CMAKE_SOURCE_DIR}/tests/support/ui/ui_program.cmake)
target_link_libraries(${target} PRIVATE vantor_uiengine_qt)

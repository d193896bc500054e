target_link_libraries(${target} PRIVATE vantor_pages)
include(${CMAKE_SOURCE_DIR}/tests/support/ui/ui_program.cmake)

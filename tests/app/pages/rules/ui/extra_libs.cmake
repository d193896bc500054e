include(${CMAKE_SOURCE_DIR}/tests/support/ui/ui_program.cmake)

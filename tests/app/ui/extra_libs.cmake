include(${CMAKE_SOURCE_DIR}/tests/support/ui/ui_program.cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
target_link_libraries(${target} PRIVATE vantor_uiengine_qt)
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
# The icon test sets the recorded icons beside the SVG renderer's own pictures.
target_link_libraries(${target} PRIVATE Qt6::Svg)

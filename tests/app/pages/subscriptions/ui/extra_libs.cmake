include(${CMAKE_SOURCE_DIR}/tests/support/ui/ui_program.cmake)
# QR images are drawn with the service tests' fixture.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/services/qr_fixture.cpp)
target_link_libraries(${target} PRIVATE Qt6::Gui ZXing::ZXing ZLIB::ZLIB)

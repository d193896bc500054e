target_link_libraries(${target} PRIVATE vantor-app Qt6::Gui ZXing::ZXing ZLIB::ZLIB)

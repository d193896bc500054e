target_link_libraries(${target} PRIVATE vantor-app Qt6::Gui Qt6::DBus ZXing::ZXing ZLIB::ZLIB)

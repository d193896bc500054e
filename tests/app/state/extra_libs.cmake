find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
target_link_libraries(${target} PRIVATE vantor-app Qt6::Test)

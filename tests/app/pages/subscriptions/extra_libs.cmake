target_link_libraries(${target} PRIVATE vantor_pages)

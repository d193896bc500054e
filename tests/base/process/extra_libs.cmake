target_link_libraries(${target} PRIVATE vantor_base_process)

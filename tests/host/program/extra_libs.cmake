# The whole program runs inside the test's process with the application module,
# under a private X server; the test starts a real second `vantor` beside it.
target_link_libraries(${target} PRIVATE vantor_host_composition vantor_module Qt6::Test Qt6::QuickTest)
add_dependencies(${target} vantor vantor-core)

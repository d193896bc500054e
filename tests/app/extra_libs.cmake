target_link_libraries(${target} PRIVATE vantor-app)
# Subscriptions are read through the stand-in kernel.
add_dependencies(${target} vantor-core)

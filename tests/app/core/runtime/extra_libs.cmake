# The service is run over the stand-in kernel in quick mode.
add_dependencies(${target} vantor-core)

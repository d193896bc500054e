# The engine runs over the stand-in kernel in quick mode and for its command-line jobs.
add_dependencies(${target} vantor-core)

# The quick-mode control client is also tried against the stand-in kernel.
add_dependencies(${target} vantor-core)

# The kernel tests run the stand-in kernel from the folder of built programs.
add_dependencies(${target} vantor-core)

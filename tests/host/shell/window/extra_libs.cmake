# The main window over the UI engine's view: a program apart from the shell's
# other tests, which link no Qt Quick.
include(${CMAKE_SOURCE_DIR}/tests/support/ui/ui_program.cmake)
target_link_libraries(${target} PRIVATE vantor_host_window vantor_host_os_fake)

# The tray over Qt: the menu, the icon and the clock under an offscreen
# QApplication.
target_link_libraries(${target} PRIVATE vantor_host_os Qt6::Widgets)

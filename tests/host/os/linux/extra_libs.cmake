# The tray over Qt: the menu, the icon and the clock under an offscreen
# QApplication; the tray host's watch on a private session bus.
target_link_libraries(${target} PRIVATE vantor_host_os Qt6::Widgets Qt6::DBus)
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/offscreen_widgets_main.cpp)

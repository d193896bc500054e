# The flag pictures are read as SVG.
target_link_libraries(${target} PRIVATE Qt6::Svg Qt6::Gui)

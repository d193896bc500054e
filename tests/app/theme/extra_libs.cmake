# The theme records and recipe; no QML is loaded.
target_link_libraries(${target} PRIVATE vantor_ui)

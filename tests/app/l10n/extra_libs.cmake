target_link_libraries(${target} PRIVATE vantor_l10n)

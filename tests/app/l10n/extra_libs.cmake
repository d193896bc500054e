target_link_libraries(${target} PRIVATE vantor_l10n)
target_compile_definitions(${target} PRIVATE VANTOR_L10N_DATA_DIR="${CMAKE_SOURCE_DIR}/app/l10n/data")

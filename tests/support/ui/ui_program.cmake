# A test program that loads QML: the offscreen harness, its own main and the label "ui".
target_link_libraries(${target} PRIVATE vantor_test_support_ui)
get_target_property(_vantor_sources ${target} SOURCES)
if(NOT VANTOR_UI_TEST_MAIN IN_LIST _vantor_sources)
  target_sources(${target} PRIVATE ${VANTOR_UI_TEST_MAIN})
  set_source_files_properties(${VANTOR_UI_TEST_MAIN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
set(vantor_test_label ui)

# The test settings of a test build are checked where the build has them.
if(VANTOR_UPDATE_TEST_SETTINGS)
  target_compile_definitions(${target} PRIVATE VANTOR_UPDATE_TEST_SETTINGS=1)
endif()

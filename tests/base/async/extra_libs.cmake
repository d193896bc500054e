# The worker pool's hooks exist in test builds only; the tests that need them
# are built where the pool has them.
if(VANTOR_UPDATE_TEST_SETTINGS)
  target_compile_definitions(${target} PRIVATE VANTOR_WORKER_POOL_SEAMS=1)
endif()
# Children started as the client starts them.
target_link_libraries(${target} PRIVATE vantor_base_process)

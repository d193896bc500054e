target_link_libraries(${target} PRIVATE vantor_host_os_fake)
# The second process of the registry tests.
if(NOT TARGET registry_peer)
  add_executable(registry_peer ${CMAKE_CURRENT_LIST_DIR}/peer/registry_peer.cpp)
  target_link_libraries(registry_peer PRIVATE vantor_host_os)
endif()
add_dependencies(${target} registry_peer)
# The portal test's private session bus.
target_link_libraries(${target} PRIVATE Qt6::DBus)

# This program is a build configured with another version, as a release of
# 1.5.0, build 17, would be: its own copy of the version's definitions, which
# it exports, so that they also answer for the floors it loads.
add_library(vantor_build_version_other OBJECT ${CMAKE_SOURCE_DIR}/base/build/build_version.cpp)
target_include_directories(vantor_build_version_other PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(vantor_build_version_other PRIVATE VANTOR_VERSION_NAME="1.5.0" VANTOR_BUILD_NUMBER="17")
target_sources(${target} PRIVATE $<TARGET_OBJECTS:vantor_build_version_other>)
set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(${target} PRIVATE vantor_page_about vantor_host_channel)

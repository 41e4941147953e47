# vabe-app: the Mac app's side around the framework (sign-in, Drive in Finder,
# the daemon), one command per call. Its code is a library too, for the demo
# and the tests.
file(GLOB_RECURSE vabe_app_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/app/*.cpp)
list(FILTER vabe_app_srcs EXCLUDE REGEX "/main\\.cpp$")
add_library(vabe_app ${VABE_LIBRARY_KIND} ${vabe_app_srcs})
target_include_directories(vabe_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(vabe_app PRIVATE ${VABE_WARNINGS})
vabe_precompile(vabe_app)
target_link_libraries(vabe_app PUBLIC VabeKit)

add_executable(vabe-app ${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp)
set_target_properties(vabe-app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(vabe-app PRIVATE ${VABE_WARNINGS})
target_link_libraries(vabe-app PRIVATE vabe_app)

target_link_libraries(vabe_test_support PUBLIC vabe_app)

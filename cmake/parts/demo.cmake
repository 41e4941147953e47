# vabe-drive-demo: the main job (`./dev run`). What a user does over a fake
# service and the fake Drive endpoint, played through the app's and the host's code.
add_executable(vabe-drive-demo ${CMAKE_CURRENT_SOURCE_DIR}/src/demo/main.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/src/demo/SampleDrive.cpp)
set_target_properties(vabe-drive-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(vabe-drive-demo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(vabe-drive-demo PRIVATE ${VABE_WARNINGS})
target_link_libraries(vabe-drive-demo PRIVATE vabe_host vabe_test_support)
# The demo prints the host's and the app's command lines for going on by hand.
add_dependencies(vabe-drive-demo vabe-drive-host vabe-app)

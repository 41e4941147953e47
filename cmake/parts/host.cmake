# vabe-drive-host: plays the File Provider system for one Drive domain from an
# app-group container, one command per call. Its code is a library too, for
# the demo and the tests.
file(GLOB vabe_host_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/host/*.cpp)
list(FILTER vabe_host_srcs EXCLUDE REGEX "/main\\.cpp$")
add_library(vabe_host ${VABE_LIBRARY_KIND} ${vabe_host_srcs})
target_include_directories(vabe_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(vabe_host PRIVATE ${VABE_WARNINGS})
vabe_precompile(vabe_host)
target_link_libraries(vabe_host PUBLIC VabeDrive)

add_executable(vabe-drive-host ${CMAKE_CURRENT_SOURCE_DIR}/src/host/main.cpp)
set_target_properties(vabe-drive-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(vabe-drive-host PRIVATE ${VABE_WARNINGS})
target_link_libraries(vabe-drive-host PRIVATE vabe_host)

target_link_libraries(vabe_test_support PUBLIC vabe_host)

# Fuzz targets: every tests/fuzz/X_fuzz.cpp is a libFuzzer program named X, built
# only in the fuzz build (VABE_SANITIZE=fuzz, clang). `./dev fuzz` and `./dev test`
# run them with the seeds in tests/fuzz/corpus/X.
if(VABE_SANITIZE STREQUAL "fuzz")
  add_custom_target(fuzzers)
  file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${fuzz_srcs})
    get_filename_component(fname ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" fname ${fname})
    add_executable(${fname} ${src})
    set_target_properties(${fname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_include_directories(${fname} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_compile_options(${fname} PRIVATE ${VABE_WARNINGS})
    target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${fname} PRIVATE VabeDrive)
    add_dependencies(fuzzers ${fname})
  endforeach()
endif()

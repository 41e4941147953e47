# without-umask: runs a program that may not call umask(2); a host test shows through it
# that the host reads its umask without changing it.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  add_executable(without-umask ${CMAKE_CURRENT_SOURCE_DIR}/tests/without-umask/main.cpp)
  target_compile_options(without-umask PRIVATE ${VABE_WARNINGS})
endif()

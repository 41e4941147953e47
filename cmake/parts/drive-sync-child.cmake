# drive-sync-child: runs one engine operation and ends; the crash tests kill it at chosen points.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  add_executable(drive-sync-child ${CMAKE_CURRENT_SOURCE_DIR}/tests/drive-sync-child/main.cpp)
  target_compile_options(drive-sync-child PRIVATE ${VABE_WARNINGS})
  target_link_libraries(drive-sync-child PRIVATE VabeKit)
endif()

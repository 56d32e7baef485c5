# Upload throughput against one curl PATCH, and the upload's resident memory (plain program).
add_executable(upload_vs_curl ${CMAKE_CURRENT_SOURCE_DIR}/upload_vs_curl.cpp)
target_link_libraries(upload_vs_curl PRIVATE recorder_cloud fake_morwick tus_server)
trevalon_strict(upload_vs_curl)

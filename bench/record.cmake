# Full-screen animator for bench/record_vs_ffmpeg.sh (plain X11, no Google Benchmark).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11 xext)
add_executable(screen_animator ${CMAKE_CURRENT_SOURCE_DIR}/screen_animator.cpp)
target_link_libraries(screen_animator PRIVATE PkgConfig::BENCH_X11)
trevalon_strict(screen_animator)

# The window: one frame's time (bench/window_frame_time) and the idle CPU share
# (bench/window_idle_cpu.sh, a script).
add_executable(window_frame_time ${CMAKE_CURRENT_SOURCE_DIR}/window_frame_time.cpp)
target_link_libraries(window_frame_time PRIVATE trevalon_window)
trevalon_strict(window_frame_time)

# Video capture: grab + convert cost of one 1920x1080 picture for the stream and polling
# backends, and the 1440p-to-1080p downscale (run under scripts/with-desktop).
trevalon_bench(video_capture_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_capture_bench.cpp
               DEPS recorder_capture desktop_fixtures)
# Pacing of a 60 fps window at 30 fps: the share of slots that repeat a picture.
trevalon_bench(video_capture_pacing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_capture_pacing.cpp
               DEPS recorder_capture desktop_fixtures)

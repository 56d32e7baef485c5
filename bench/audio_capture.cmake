# The audio chain: one second of two resampled sources mixed, as a share of one core.
trevalon_bench(audio_capture_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_capture_bench.cpp
               DEPS recorder_capture)

# The encoder against the ffmpeg command line on the same raw pictures and x264 options.
trevalon_bench(encoder_vs_ffmpeg SOURCES encoder_vs_ffmpeg.cpp DEPS recorder_encoder)

# The end of a long take: the "+faststart" pass against the fragmented file's rewrite.
trevalon_bench(finalise_vs_faststart SOURCES finalise_vs_faststart.cpp DEPS recorder_encoder)
if(TARGET finalise_vs_faststart)
  target_include_directories(finalise_vs_faststart PRIVATE ${PROJECT_SOURCE_DIR}/recorder-encoder/src)
endif()

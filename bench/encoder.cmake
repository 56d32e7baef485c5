# The encoder against the ffmpeg command line on the same raw pictures and x264 options.
trevalon_bench(encoder_vs_ffmpeg SOURCES encoder_vs_ffmpeg.cpp DEPS recorder_encoder)

#!/bin/sh
# Builds and runs the encoder benchmark: the recorder's encoder against the ffmpeg command
# line on the same 600 raw 1080p pictures. Usage: bench/encoder_compare.sh [build-dir]
set -eu
build=${1:-build}
cmake --build "$build" --target encoder_vs_ffmpeg
exec "$build/bench/encoder_vs_ffmpeg"

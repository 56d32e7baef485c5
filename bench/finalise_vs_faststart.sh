#!/usr/bin/env bash
# The end of a 10-minute 1080p30 take: makes such a take once (one minute of x264 at the
# recorder's 4500 kbit/s with AAC at 160 kbit/s, ten times over), then runs
# finalise_vs_faststart on it: today's "+faststart" pass against the fragmented file's rewrite.
# Usage: bench/finalise_vs_faststart.sh [build-dir]   env: BENCH_ROUNDS=3, BENCH_KEEP=1
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"

build=${1:-$root/build-bench}
build_targets "$build" finalise_bench_build.log finalise_vs_faststart

work=$(mktemp -d /tmp/finalise-bench.XXXXXX)
cleanup() {
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=f=440:r=48000 \
  -t 60 -c:v libx264 -preset ultrafast -b:v 4500k -maxrate 9000k -bufsize 18000k -g 150 \
  -c:a aac -b:a 160k -ac 2 "$work/minute.mkv"
for _ in $(seq 10); do echo "file minute.mkv"; done >"$work/list.txt"
ffmpeg -v error -f concat -i "$work/list.txt" -c copy "$work/take.mkv"
rm "$work/minute.mkv"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/finalise_vs_faststart" "$work/take.mkv" "$work" "${BENCH_ROUNDS:-3}"

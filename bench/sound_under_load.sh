#!/usr/bin/env bash
# Sound and pictures of a take under CPU load: a steady 440 Hz tone (PulseAudio's module-sine)
# in the `game` sink and a full-screen 30 fps player, recorded at the same time by
# `trevalon --record N` and by `ffmpeg -f x11grab … -f pulse -i game.monitor` (veryfast x264,
# AAC), with BENCH_BUSY single-thread x264 loops beside (default: twice the cores).
# Prints per round the load average, for each file the silent 10 ms windows and the new
# pictures among the first N × 30 decoded at 30 fps, and for ours the audio thread's dropped
# blocks and underruns and the encoder's skipped pictures. PASS when every round of ours has no
# silent window and no dropped block.
# Usage: bench/sound_under_load.sh [build-dir]
#   env: BENCH_SECONDS=10, BENCH_ROUNDS=3, BENCH_BUSY=<2 × cores>, BENCH_KEEP=1 (keep the files)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"
in_desktop "$@"

build=${1:-$root/build-bench}
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-3}
busy=${BENCH_BUSY:-$(($(nproc) * 2))}

build_targets "$build" sound_bench_build.log trevalon

work=$(mktemp -d /tmp/sound-bench.XXXXXX)
bg=()
cleanup() {
  for p in "${bg[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bg[@]}"; do wait "$p" 2>/dev/null || true; done
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

sine=$(pactl load-module module-sine sink=game frequency=440)
ffplay -v error -an -fs -f lavfi "testsrc2=size=1920x1080:rate=30" </dev/null >"$work/player.log" 2>&1 &
bg+=($!)
for _ in $(seq "$busy"); do
  ffmpeg -nostdin -v quiet -f lavfi -i testsrc2=size=1280x720 -t 3600 -threads 1 \
    -c:v libx264 -preset ultrafast -f null - &
  bg+=($!)
done
sleep 3

# Silent 10 ms windows after the first 0.5 s and before the last 0.2 s.
silent_windows() {
  ffmpeg -v error -i "$1" -map 0:a:0 -ac 1 -ar 48000 -f s16le - | python3 -c '
import sys, array
a = array.array("h"); b = sys.stdin.buffer.read(); a.frombytes(b[:len(b)//2*2])
w = 480; n = len(a) // w
print("%d/%d" % (sum(1 for k in range(50, max(50, n - 20))
                     if (sum(x*x for x in a[k*w:(k+1)*w]) / w) ** 0.5 < 300), n))'
}
# Pictures that differ from the one before among the first N × 30 decoded at 30 fps: a picture
# encoded again differs from its first encoding by far less than a new one.
new_pictures() {
  ffmpeg -v error -i "$1" -map 0:v:0 -vf fps=30,scale=320:180,format=gray -frames:v $((seconds * 30)) \
    -f rawvideo - | python3 -c '
import sys
raw = sys.stdin.buffer.read(); size = 320 * 180
frames = [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]
print(1 + sum(1 for a, b in zip(frames, frames[1:])
              if sum(abs(x - y) for x, y in zip(a, b)) / size > 0.5))'
}

pass=1
for round in $(seq "$rounds"); do
  dir="$work/round-$round"
  mkdir -p "$dir"
  "$build/recorder-app/trevalon" --record "$seconds" >/dev/null 2>"$dir/ours.log" &
  ours=$!
  ffmpeg -nostdin -v error -y -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
    -f pulse -i game.monitor -t "$seconds" -c:v libx264 -preset veryfast -crf 24 -c:a aac \
    "$dir/cli.mp4" &
  cli=$!
  load=$(cut -d' ' -f1 /proc/loadavg)
  wait "$ours" || true
  wait "$cli" || true
  file=$(ls -t "$HOME"/Videos/*.mp4 2>/dev/null | head -n 1)
  [[ -n "$file" && "$file" -nt "$dir" ]] || { echo "round $round: no take" >&2; cat "$dir/ours.log" >&2; exit 1; }
  mv "$file" "$dir/ours.mp4"
  file="$dir/ours.mp4"
  audio=$(grep -o 'AudioStats {[^}]*}' "$dir/ours.log" | grep -v 'frames_out: 0,' | tail -n 1)
  dropped=$(sed -n 's/.*dropped_blocks: \([0-9]*\).*/\1/p' <<<"$audio")
  underruns=$(sed -n 's/.*underruns: \([0-9]*\).*/\1/p' <<<"$audio")
  skipped=$(grep -o 'video_frames_skipped: [0-9]*' "$dir/ours.log" | tail -n 1 | cut -d' ' -f2)
  ours_silent=$(silent_windows "$file")
  printf 'round %d, load %s, %d busy loops\n' "$round" "$load" "$busy"
  printf '  ours:       %s windows silent, %s new pictures; dropped blocks %s, underruns %s, skipped pictures %s\n' \
    "$ours_silent" "$(new_pictures "$file")" "${dropped:-?}" "${underruns:-?}" "${skipped:-0}"
  printf '  ffmpeg cli: %s windows silent, %s new pictures\n' \
    "$(silent_windows "$dir/cli.mp4")" "$(new_pictures "$dir/cli.mp4")"
  [[ "${ours_silent%%/*}" == 0 && "${dropped:-1}" == 0 ]] || pass=0
done
pactl unload-module "$sine" || true
if [[ $pass == 1 ]]; then echo PASS; else echo FAIL; exit 1; fi

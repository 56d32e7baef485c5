#!/usr/bin/env bash
# Picture against sound after a stall: a clip with a white flash and a 1 kHz beep at the start
# of every second plays full screen; `trevalon --record 12` and the ffmpeg command line record
# it side by side, and ours alone is stopped (SIGSTOP) for BENCH_STOP seconds 6 s in. Prints per
# round, for each file, the median flash-to-beep offset before and after the stop and the shift
# (ms). PASS when every round of ours shifts by at most 35 ms (one video frame is 33 ms).
# Usage: bench/av_after_stall.sh [build-dir]
#   env: BENCH_STOP=0.4, BENCH_ROUNDS=3, BENCH_KEEP=1 (keep the files)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"
in_desktop "$@"

build=${1:-$root/build-bench}
stop=${BENCH_STOP:-0.4}
rounds=${BENCH_ROUNDS:-3}
max_shift_ms=35

build_targets "$build" av_stall_bench_build.log trevalon

work=$(mktemp -d /tmp/av-stall-bench.XXXXXX)
cleanup() {
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

clip="$work/flash.mp4"
ffmpeg -v error -y \
  -f lavfi -i "color=black:s=1920x1080:r=60:d=16[b];color=white:s=1920x1080:r=60:d=16[w];[b][w]overlay=enable='lt(mod(t,1),0.1)'" \
  -f lavfi -i "sine=f=1000:d=16,volume=enable='gte(mod(t,1),0.1)':volume=0" \
  -c:v libx264 -preset ultrafast -c:a aac -shortest "$clip"

# Median flash-to-beep offset (ms) before SPLIT s and after SPLIT + 1 s:  shift FILE SPLIT
shift_of() {
  python3 - "$1" "$2" <<'EOF'
import array, json, statistics, subprocess, sys
f, split = sys.argv[1], float(sys.argv[2])
out = subprocess.run(['ffprobe', '-v', 'error', '-f', 'lavfi', '-i', f"movie={f},signalstats",
                      '-show_entries', 'frame=pts_time:frame_tags=lavfi.signalstats.YAVG',
                      '-of', 'json'], capture_output=True, text=True).stdout
frames = [(float(x['pts_time']), float(x['tags']['lavfi.signalstats.YAVG']))
          for x in json.loads(out)['frames'] if 'tags' in x]
flashes = [t for (t, y), (_, yp) in zip(frames[1:], frames[:-1]) if y > 100 and yp <= 100]
raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', f, '-map', '0:a:0', '-ac', '1', '-ar', '48000',
                      '-f', 's16le', '-'], capture_output=True).stdout
a = array.array('h'); a.frombytes(raw[:len(raw) // 2 * 2])
w, beeps, loud_before = 240, [], False
for i in range(0, len(a) - w, w):
    loud = (sum(x * x for x in a[i:i + w]) / w) ** 0.5 > 2000
    if loud and not loud_before: beeps.append(i / 48000.0)
    loud_before = loud
pairs = []
for v in flashes:
    near = [t for t in beeps if abs(t - v) < 0.45]
    if near: pairs.append((v, (min(near, key=lambda t: abs(t - v)) - v) * 1000))
before = [o for v, o in pairs if v < split]
after = [o for v, o in pairs if v > split + 1.0]
if len(before) < 2 or len(after) < 2:
    print('too few flashes matched (%d before, %d after)' % (len(before), len(after))); sys.exit(0)
b, c = statistics.median(before), statistics.median(after)
print('%.1f %.1f %.1f' % (b, c, c - b))
EOF
}

pass=1
for round in $(seq "$rounds"); do
  dir="$work/round-$round"
  mkdir -p "$dir"
  ffplay -hide_banner -loglevel error -fs -autoexit "$clip" </dev/null >/dev/null 2>&1 &
  player=$!
  sleep 2
  "$build/recorder-app/trevalon" --record 12 >/dev/null 2>"$dir/ours.log" &
  ours=$!
  ffmpeg -nostdin -v error -y -f x11grab -framerate 30 -video_size 1920x1080 -i "$DISPLAY" \
    -f pulse -i game.monitor -t 12 -c:v libx264 -preset veryfast -crf 24 -c:a aac "$dir/cli.mp4" &
  cli=$!
  sleep 6
  kill -STOP "$ours"
  sleep "$stop"
  kill -CONT "$ours"
  wait "$ours" || true
  wait "$cli" || true
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  file=$(ls -t "$HOME"/Videos/*.mp4 2>/dev/null | head -n 1)
  [[ -n "$file" && "$file" -nt "$dir" ]] || { echo "round $round: no take" >&2; exit 1; }
  mv "$file" "$dir/ours.mp4"
  ours_shift=$(shift_of "$dir/ours.mp4" 6.5)
  printf 'round %d, load %s, stopped %s s\n' "$round" "$(cut -d' ' -f1 /proc/loadavg)" "$stop"
  printf '  ours (before, after, shift ms):  %s\n' "$ours_shift"
  printf '  ffmpeg cli, not stopped:         %s\n' "$(shift_of "$dir/cli.mp4" 6.5)"
  read -r _ _ moved <<<"$ours_shift"
  python3 -c "import sys; sys.exit(0 if abs(float('$moved')) <= $max_shift_ms else 1)" 2>/dev/null || pass=0
done
if [[ $pass == 1 ]]; then echo PASS; else echo FAIL; exit 1; fi

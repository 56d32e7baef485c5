#!/usr/bin/env bash
# End-to-end recording cost: `trevalon --record N` against `ffmpeg -f x11grab … -f pulse …`
# with the same x264/AAC options, in the same run, on a 1920x1080 screen repainted every frame
# and a tone playing into the `game` sink. Prints CPU seconds per recorded second (durations
# from ffprobe), their ratio and the recorder's duplicated and dropped frames, then PASS/FAIL.
# Usage: bench/record_vs_ffmpeg.sh [build-dir]
#   env: BENCH_SECONDS=20, BENCH_KEEP=1 (keep the files), BENCH_FFMPEG_VIDEO_QUEUE=N,
#        BENCH_PATTERN=light (a screen cheap to encode, to tell capture losses from encoder lag)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ -z "${DISPLAY:-}" ]]; then
  exec "$root/scripts/with-desktop" "$here/record_vs_ffmpeg.sh" "$@"
fi

build=${1:-$root/build-bench}
seconds=${BENCH_SECONDS:-20}
fps=30
max_ratio=1.0
max_loss_pct=1.0
# ffmpeg's queue of grabbed pictures (its default is 8, like the recorder's channel to the
# encoder); a large one lets it lag behind the screen by seconds instead of losing frames.
video_queue=${BENCH_FFMPEG_VIDEO_QUEUE:-}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! ninja -C "$build" -j4 trevalon screen_animator >"$build/record_bench_build.log" 2>&1; then
  cat "$build/record_bench_build.log" >&2
  exit 1
fi

work=$(mktemp -d /tmp/record-bench.XXXXXX)
bg=()
cleanup() {
  for p in "${bg[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bg[@]}"; do wait "$p" 2>/dev/null || true; done
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A stereo tone a little longer than one take, played afresh for each side.
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth $((seconds + 8)) sine 440 sine 660 vol 0.5
play_tone() {
  paplay -d game "$work/tone.wav" &
  player=$!
}
stop_tone() {
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
}

"$build/bench/screen_animator" 60 0 "${BENCH_PATTERN:-full}" >"$work/animator.log" 2>&1 &
animator=$!
bg+=("$animator")
sleep 1
kill -0 "$animator" || { cat "$work/animator.log" >&2; exit 1; }

# Appends the utime+stime of every thread of the timed child ($1 = pid of time) to $2 every
# 0.25 s, so that the CPU can be split by thread name afterwards.
sample_threads() {
  local parent=$1 out=$2 pid=
  for _ in $(seq 200); do
    pid=$(pgrep -P "$parent" | head -1 || true)
    [[ -n "$pid" ]] && break
    sleep 0.01
  done
  [[ -n "$pid" ]] || return 0
  local f line tid comm rest fields
  while kill -0 "$pid" 2>/dev/null; do
    for f in /proc/"$pid"/task/*/stat; do
      read -r line 2>/dev/null <"$f" || continue
      tid=${line%% *}
      # comm may hold spaces: cut around the parentheses.
      comm=${line#*(}; comm=${comm%)*}; comm=${comm// /_}
      rest=${line##*) }
      read -r -a fields <<<"$rest"
      echo "$tid $comm ${fields[11]} ${fields[12]}"
    done >>"$out"
    sleep 0.25
  done
}
# CPU seconds by thread name from the samples: the last value seen for every thread.
thread_table() {
  local tick
  tick=$(getconf CLK_TCK)
  awk -v tick="$tick" '
    { cpu[$1] = ($3 + $4) / tick; name[$1] = $2 }
    END {
      for (t in cpu) { by[name[t]] += cpu[t]; n[name[t]]++ }
      for (k in by) printf "  %-18s %3d thread(s) %8.2f cpu_s\n", k, n[k], by[k]
    }' "$1" | sort -k4 -nr
}

cpu_of() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }
duration_of() {
  ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"
}
video_frames_of() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$1"
}

# --- the recorder
ours_load=$(cut -d' ' -f1 /proc/loadavg)
play_tone
set +e
/usr/bin/time -f "%U %S %e" -o "$work/ours.time" \
  "$build/recorder-app/trevalon" --record "$seconds" >"$work/ours.out" 2>"$work/ours.log" &
timed=$!
sample_threads "$timed" "$work/ours.threads"
wait "$timed"
ours_rc=$?
set -e
stop_tone
if ((ours_rc != 0)); then
  echo "trevalon --record failed (exit $ours_rc):" >&2
  tail -20 "$work/ours.log" >&2
  exit 1
fi
ours_file=$(sed -n '1s/ · .*//p' "$work/ours.out")

# --- the command line
ffmpeg_file="$work/ffmpeg.mp4"
ffmpeg_load=$(cut -d' ' -f1 /proc/loadavg)
play_tone
set +e
/usr/bin/time -f "%U %S %e" -o "$work/ffmpeg.time" \
  ffmpeg -nostdin -hide_banner -y \
  ${video_queue:+-thread_queue_size "$video_queue"} -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$DISPLAY+0,0" \
  -thread_queue_size 512 -f pulse -i game.monitor \
  -t "$seconds" \
  -sws_flags bilinear -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -crf 24 -b:v 0 -maxrate 9000k -bufsize 18000k \
  -g $((5 * fps)) -bf 2 -x264-params "keyint=$((5 * fps)):min-keyint=$fps:nal-hrd=vbr" \
  -c:a aac -b:a 160k -ar 48000 -ac 2 \
  -movflags +faststart "$ffmpeg_file" 2>"$work/ffmpeg.log" &
timed=$!
sample_threads "$timed" "$work/ffmpeg.threads"
wait "$timed"
ffmpeg_rc=$?
set -e
stop_tone
if ((ffmpeg_rc != 0)); then
  echo "ffmpeg failed (exit $ffmpeg_rc):" >&2
  tail -20 "$work/ffmpeg.log" >&2
  exit 1
fi

kill "$animator" 2>/dev/null || true
wait "$animator" 2>/dev/null || true

# --- numbers
ours_cpu=$(cpu_of "$work/ours.time")
ffmpeg_cpu=$(cpu_of "$work/ffmpeg.time")
ours_wall=$(awk '{ print $3 }' "$work/ours.time")
ffmpeg_wall=$(awk '{ print $3 }' "$work/ffmpeg.time")
ours_dur=$(duration_of "$ours_file")
ffmpeg_dur=$(duration_of "$ffmpeg_file")
ours_frames=$(video_frames_of "$ours_file")
ffmpeg_frames=$(video_frames_of "$ffmpeg_file")
ours_mb=$(awk -v b="$(stat -c %s "$ours_file")" 'BEGIN { printf "%.2f", b / 1e6 }')
ffmpeg_mb=$(awk -v b="$(stat -c %s "$ffmpeg_file")" 'BEGIN { printf "%.2f", b / 1e6 }')

# The take's record is the biggest one (the preview before and after also logs its own).
stats=$(grep -o 'VideoStats {[^}]*}' "$work/ours.log" |
  awk '{ n = $4 + $6; if (n >= best) { best = n; line = $0 } } END { print line }' | tr -d , || true)
field() { sed -n "s/.*$1: \([0-9]*\).*/\1/p" <<<"$stats"; }
captured=$(field captured)
duplicated=$(field duplicated)
dropped=$(field dropped)
if [[ -z "$captured" || -z "$duplicated" || -z "$dropped" ]]; then
  echo "no VideoStats record in the recorder's log" >&2
  exit 1
fi
# ffmpeg's own view of the frame rate, from its last progress line (absent when zero).
ffmpeg_count() {
  { tr '\r' '\n' <"$work/ffmpeg.log" | grep -o "$1=[0-9]*" || echo "$1=0"; } | tail -1 | cut -d= -f2
}
ffmpeg_dup=$(ffmpeg_count dup)
ffmpeg_drop=$(ffmpeg_count drop)
animated=$(cat "$work/animator.log")

echo "1-minute load average when each side started: trevalon $ours_load, ffmpeg $ffmpeg_load ($(nproc) CPUs)"
echo "trevalon CPU by thread:"
thread_table "$work/ours.threads"
echo "ffmpeg CPU by thread:"
thread_table "$work/ffmpeg.threads"
echo

awk -v oc="$ours_cpu" -v fc="$ffmpeg_cpu" -v od="$ours_dur" -v fd="$ffmpeg_dur" \
  -v ow="$ours_wall" -v fw="$ffmpeg_wall" -v of="$ours_frames" -v ff="$ffmpeg_frames" \
  -v om="$ours_mb" -v fm="$ffmpeg_mb" -v cap="$captured" -v dup="$duplicated" -v drop="$dropped" \
  -v fdup="${ffmpeg_dup:-?}" -v fdrop="${ffmpeg_drop:-?}" -v secs="$seconds" -v fps="$fps" \
  -v max_ratio="$max_ratio" -v max_loss="$max_loss_pct" -v animated="$animated" \
  -v pattern="${BENCH_PATTERN:-full}" '
BEGIN {
  ops = oc / od; fps_ = fc / fd; ratio = ops / fps_
  slots = cap + dup
  loss = slots > 0 ? 100 * (dup + drop) / slots : 100
  printf "%s s at 1920x1080, %d fps, %s pattern; %s\n", secs, fps, pattern, animated
  printf "x264 veryfast crf 24, 2 B-frames, maxrate 9000k, bufsize 18000k, keyint 150; AAC 160k\n\n"
  printf "%-12s %8s %8s %10s %14s %8s %12s %8s\n", "", "cpu_s", "wall_s", "recorded_s", "cpu_s/rec_s", "frames", "cpu_ms/frame", "MB"
  printf "%-12s %8.2f %8.2f %10.3f %14.3f %8d %12.1f %8.2f\n", "trevalon", oc, ow, od, ops, of, 1000 * oc / of, om
  printf "%-12s %8.2f %8.2f %10.3f %14.3f %8d %12.1f %8.2f\n\n", "ffmpeg cli", fc, fw, fd, fps_, ff, 1000 * fc / ff, fm
  printf "cpu ratio trevalon / ffmpeg       %8.3f   (target <= %.2f)\n", ratio, max_ratio
  printf "trevalon duplicated frames        %8d\n", dup
  printf "trevalon dropped frames           %8d\n", drop
  printf "duplicated + dropped              %7.2f %%   (target <= %.1f %% of %d slots)\n", loss, max_loss, slots
  printf "(trevalon captured %d; ffmpeg reports dup=%s drop=%s; %d frames expected per file)\n\n", cap, fdup, fdrop, secs * fps
  ok_ratio = ratio <= max_ratio; ok_loss = loss <= max_loss
  printf "cpu ratio: %s   frame losses: %s\n", ok_ratio ? "PASS" : "FAIL", ok_loss ? "PASS" : "FAIL"
  exit !(ok_ratio && ok_loss)
}'

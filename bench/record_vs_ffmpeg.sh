#!/usr/bin/env bash
# End-to-end recording cost: `trevalon --record N` on its default (stream) path and with
# TREVALON_CAPTURE=poll, against `ffmpeg -f x11grab … -f pulse …` with the same x264/AAC
# options, in the same run, on a 1920x1080 screen that changes every frame and a tone playing
# into the `game` sink. The source is a full-screen 60 fps video player (ffplay, testsrc2) by
# default, or the screen animator. Prints the load average, CPU seconds per recorded second
# (durations from ffprobe), each path's ratio to ffmpeg and its duplicated and dropped frames,
# then PASS/FAIL for the default path.
# Usage: bench/record_vs_ffmpeg.sh [build-dir]
#   env: BENCH_SECONDS=20, BENCH_KEEP=1 (keep the files), BENCH_FFMPEG_VIDEO_QUEUE=N,
#        BENCH_SOURCE=player|animator, BENCH_PATTERN=light (animator only: a screen cheap to
#        encode, to tell capture losses from encoder lag)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"
in_desktop "$@"

build=${1:-$root/build-bench}
seconds=${BENCH_SECONDS:-20}
fps=30
max_ratio=0.90
max_loss_pct=1.0
# ffmpeg's queue of grabbed pictures (its default is 8, like the recorder's channel to the
# encoder); a large one lets it lag behind the screen by seconds instead of losing frames.
video_queue=${BENCH_FFMPEG_VIDEO_QUEUE:-}

build_targets "$build" record_bench_build.log trevalon screen_animator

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

source_kind=${BENCH_SOURCE:-player}
case "$source_kind" in
  player)
    ffplay -v error -an -fs -window_title bench-player \
      -f lavfi "testsrc2=size=1920x1080:rate=60" >"$work/source.log" 2>&1 &
    source_text="ffplay -fs testsrc2 1920x1080 at 60 fps"
    ;;
  animator)
    "$build/bench/screen_animator" 60 0 "${BENCH_PATTERN:-full}" >"$work/source.log" 2>&1 &
    source_text="screen_animator 60 fps, ${BENCH_PATTERN:-full} pattern"
    ;;
  *) echo "BENCH_SOURCE: player or animator" >&2; exit 2 ;;
esac
source_pid=$!
bg+=("$source_pid")
sleep 2
kill -0 "$source_pid" || { cat "$work/source.log" >&2; exit 1; }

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

# One take of the recorder; $1 names it ("stream" or "poll"), the rest is its environment.
record_take() {
  local name=$1
  shift
  eval "${name}_load=\$(cut -d' ' -f1 /proc/loadavg)"
  play_tone
  set +e
  env "$@" /usr/bin/time -f "%U %S %e" -o "$work/$name.time" \
    "$build/recorder-app/trevalon" --record "$seconds" >"$work/$name.out" 2>"$work/$name.log" &
  timed=$!
  sample_threads "$timed" "$work/$name.threads"
  wait "$timed"
  local rc=$?
  set -e
  stop_tone
  if ((rc != 0)); then
    echo "trevalon --record ($name) failed (exit $rc):" >&2
    tail -20 "$work/$name.log" >&2
    exit 1
  fi
  eval "${name}_file=\$(sed -n '1s/ · .*//p' \"\$work/\$name.out\")"
}

# --- the recorder: the default (stream) path, then the polling one
record_take stream -u TREVALON_CAPTURE
record_take poll TREVALON_CAPTURE=poll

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

kill "$source_pid" 2>/dev/null || true
wait "$source_pid" 2>/dev/null || true

# --- numbers
# One line of figures per take: name cpu_s wall_s recorded_s frames MB captured dup drop load
figures() {
  local name=$1 file=$2 cpu wall dur frames mb
  cpu=$(cpu_of "$work/$name.time")
  wall=$(awk '{ print $3 }' "$work/$name.time")
  dur=$(duration_of "$file")
  frames=$(video_frames_of "$file")
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.2f", b / 1e6 }')
  echo "$name $cpu $wall $dur $frames $mb"
}
# The take's VideoStats record is the biggest one (the preview before and after also logs its own).
video_stats() {
  local stats
  stats=$(grep -o 'VideoStats {[^}]*}' "$work/$1.log" |
    awk '{ n = $4 + $6; if (n >= best) { best = n; line = $0 } } END { print line }' | tr -d , || true)
  local c d p
  c=$(sed -n "s/.*captured: \([0-9]*\).*/\1/p" <<<"$stats")
  d=$(sed -n "s/.*duplicated: \([0-9]*\).*/\1/p" <<<"$stats")
  p=$(sed -n "s/.*dropped: \([0-9]*\).*/\1/p" <<<"$stats")
  if [[ -z "$c" || -z "$d" || -z "$p" ]]; then
    echo "no VideoStats record in the recorder's log ($1)" >&2
    exit 1
  fi
  echo "$c $d $p"
}
# ffmpeg's own view of the frame rate, from its last progress line (absent when zero).
ffmpeg_count() {
  { tr '\r' '\n' <"$work/ffmpeg.log" | grep -o "$1=[0-9]*" || echo "$1=0"; } | tail -1 | cut -d= -f2
}

{
  echo "$(figures stream "$stream_file") $(video_stats stream) $stream_load"
  echo "$(figures poll "$poll_file") $(video_stats poll) $poll_load"
  echo "$(figures ffmpeg "$ffmpeg_file") 0 $(ffmpeg_count dup) $(ffmpeg_count drop) $ffmpeg_load"
} >"$work/figures"

echo "trevalon (stream) CPU by thread:"
thread_table "$work/stream.threads"
echo "trevalon (poll) CPU by thread:"
thread_table "$work/poll.threads"
echo "ffmpeg CPU by thread:"
thread_table "$work/ffmpeg.threads"
echo

awk -v secs="$seconds" -v fps="$fps" -v max_ratio="$max_ratio" -v max_loss="$max_loss_pct" \
  -v source="$source_text" -v cpus="$(nproc)" -v now_load="$(cut -d' ' -f1-3 /proc/loadavg)" '
{ name[NR] = $1; cpu[NR] = $2; wall[NR] = $3; dur[NR] = $4; frames[NR] = $5; mb[NR] = $6
  cap[NR] = $7; dup[NR] = $8; drop[NR] = $9; load[NR] = $10 }
END {
  printf "%s s at 1920x1080, %d fps; source: %s\n", secs, fps, source
  printf "x264 veryfast crf 24, 2 B-frames, maxrate 9000k, bufsize 18000k, keyint 150; AAC 160k\n"
  printf "load average (1 min) at each take: stream %s, poll %s, ffmpeg %s; at the end %s (%d CPUs)\n\n", load[1], load[2], load[3], now_load, cpus
  printf "%-16s %8s %8s %10s %12s %7s %7s %7s %7s %7s %7s\n", "", "cpu_s", "wall_s", "recorded_s", "cpu_s/rec_s", "ratio", "frames", "MB", "dup", "drop", "loss%"
  f = cpu[3] / dur[3]
  for (i = 1; i <= 3; i++) {
    ops[i] = cpu[i] / dur[i]; ratio[i] = ops[i] / f
    slots = i < 3 ? cap[i] + dup[i] : secs * fps
    loss[i] = slots > 0 ? 100 * (dup[i] + drop[i]) / slots : 100
    label = i == 1 ? "trevalon stream" : i == 2 ? "trevalon poll" : "ffmpeg cli"
    printf "%-16s %8.2f %8.2f %10.3f %12.3f %7.3f %7d %7.2f %7d %7d %7.2f\n", label, cpu[i], wall[i], dur[i], ops[i], ratio[i], frames[i], mb[i], dup[i], drop[i], loss[i]
  }
  printf "\n(trevalon counts its own duplicated and dropped slots; ffmpeg reports dup/drop on its progress line; %d frames expected per file)\n", secs * fps
  printf "default path (stream): cpu ratio %.3f (target <= %.2f), duplicated + dropped %.2f %% (target <= %.1f %%)\n", ratio[1], max_ratio, loss[1], max_loss
  ok_ratio = ratio[1] <= max_ratio; ok_loss = loss[1] <= max_loss
  printf "cpu ratio: %s   frame losses: %s\n", ok_ratio ? "PASS" : "FAIL", ok_loss ? "PASS" : "FAIL"
  exit !(ok_ratio && ok_loss)
}' "$work/figures"

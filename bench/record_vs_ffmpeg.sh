#!/usr/bin/env bash
# End-to-end recording cost: `trevalon --record N` on its default (stream) path and with
# TREVALON_CAPTURE=poll, against `ffmpeg -f x11grab … -f pulse …` with the same x264/AAC
# options, and against the floor: the same options encoding as many frames of a stored
# yuv420p clip (the same screen, grabbed once beforehand) and the tone from a file, so nothing is
# grabbed or converted; the target is on that floor. The floor is also encoded paced (the clip
# read at its frame rate, as a take receives its pictures), to tell what x264 fed in real time
# costs from what the road from the screen to the encoder costs. All in the same run, on a
# 1920x1080 screen that changes every frame and a tone playing into the `game` sink. The source
# is a full-screen 60 fps video player (ffplay, testsrc2) by default, or the screen animator.
# Prints the load average, CPU seconds per recorded second (durations from ffprobe), each
# path's ratio to ffmpeg and to both floors and its duplicated and dropped frames, then
# PASS/FAIL for the default path. With several rounds each take runs once per round, in turn,
# and the medians are compared.
# Usage: bench/record_vs_ffmpeg.sh [build-dir]
#   env: BENCH_SECONDS=20, BENCH_ROUNDS=1, BENCH_KEEP=1 (keep the files),
#        BENCH_TAKE_CPUS=4-7 (the takes on these CPUs, the source and the servers elsewhere),
#        BENCH_FFMPEG_VIDEO_QUEUE=N, BENCH_SOURCE=player|animator, BENCH_PATTERN=light
#        (animator only: a screen cheap to encode, to tell capture losses from encoder lag),
#        BENCH_SETTLE=5 (seconds of rest before each take)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"
in_desktop "$@"

build=${1:-$root/build-bench}
seconds=${BENCH_SECONDS:-20}
rounds=${BENCH_ROUNDS:-1}
fps=30
max_ratio=0.90
max_floor_ratio=1.05
max_loss_pct=1.0
# ffmpeg's queue of grabbed pictures (its default is 8, like the recorder's channel to the
# encoder); a large one lets it lag behind the screen by seconds instead of losing frames.
video_queue=${BENCH_FFMPEG_VIDEO_QUEUE:-}
take_cpus=${BENCH_TAKE_CPUS:-}
settle=${BENCH_SETTLE:-5}

build_targets "$build" record_bench_build.log trevalon screen_animator

work=$(mktemp -d /tmp/record-bench.XXXXXX)
bg=()
# Ends a background process: SIGTERM, and SIGKILL if it is still there 5 s later (ffplay
# has been seen to go on drawing after the first).
end_process() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for p in "${bg[@]}"; do end_process "$p"; done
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

# The recorder's x264/AAC options, shared by the command line and the floor.
encode_options=(
  -sws_flags bilinear -pix_fmt yuv420p
  -c:v libx264 -preset veryfast -crf 24 -b:v 0 -maxrate 9000k -bufsize 18000k
  -g $((5 * fps)) -bf 2 -x264-params "keyint=$((5 * fps)):min-keyint=$fps:nal-hrd=vbr"
  -c:a aac -b:a 160k -ar 48000 -ac 2
  -movflags +faststart
)

# The floor's input: the take's number of frames, already in yuv420p, read from a file. They
# are the screen's own pictures, grabbed once before the takes, so that the floor encodes what
# the takes encode: x264's cost depends on the pictures (the player's colour conversion and
# scaling change them), and only the road from the screen to the encoder is to be measured.
frames=$((seconds * fps))
ffmpeg -nostdin -v error -y -f x11grab -draw_mouse 0 -framerate "$fps" -video_size 1920x1080 \
  -i "$DISPLAY+0,0" -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$work/clip.yuv"

# Every take starts from the same rest. On a virtual machine that hands its free memory back
# to the host (a balloon's free page reporting, about 2 s after it is freed), the first touch
# of memory costs far more than on bare metal: about 0.4 CPU-s for x264's 300 MB at 1080p.
# A take started right after another reuses the pages the one before just freed and pays
# nothing; the recorder, which opens its encoder a second or two after it starts, paid it
# where the floor did not. After this rest every take pays it alike.
rest_before_take() {
  sleep "$settle"
}

# Runs one timed take in the background: $1 names it, the rest is its command. Waits for it,
# sampling its threads; fails the script when it fails.
timed_take() {
  local name=$1
  shift
  eval "${name}_load=\$(cut -d' ' -f1 /proc/loadavg)"
  set +e
  /usr/bin/time -f "%U %S %e" -o "$work/$name.time" ${take_cpus:+taskset -c "$take_cpus"} "$@" \
    >"$work/$name.out" 2>"$work/$name.log" &
  timed=$!
  sample_threads "$timed" "$work/$name.threads"
  wait "$timed"
  local rc=$?
  set -e
  if ((rc != 0)); then
    echo "$name failed (exit $rc):" >&2
    tail -20 "$work/$name.log" >&2
    exit 1
  fi
}

# One take of the recorder; $1 names it, the rest is its environment.
record_take() {
  local name=$1
  shift
  rest_before_take
  play_tone
  timed_take "$name" env "$@" "$build/recorder-app/trevalon" --record "$seconds"
  stop_tone
  eval "${name}_file=\$(sed -n '1s/ · .*//p' \"\$work/\$name.out\")"
}

# One take of the command line, grabbing the screen and the game sink's monitor.
ffmpeg_take() {
  local name=$1
  rest_before_take
  play_tone
  timed_take "$name" ffmpeg -nostdin -hide_banner -y \
    ${video_queue:+-thread_queue_size "$video_queue"} -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$DISPLAY+0,0" \
    -thread_queue_size 512 -f pulse -i game.monitor \
    -t "$seconds" "${encode_options[@]}" "$work/$name.mp4"
  stop_tone
  eval "${name}_file=\$work/\$name.mp4"
}

# One take of the floor: the stored clip and the tone file, nothing grabbed. With a second
# argument "-re" the clip is read at its frame rate, as the takes get their pictures.
floor_take() {
  local name=$1 pace=${2:-}
  rest_before_take
  timed_take "$name" ffmpeg -nostdin -hide_banner -y $pace \
    -f rawvideo -pix_fmt yuv420p -video_size 1920x1080 -framerate "$fps" -i "$work/clip.yuv" \
    -i "$work/tone.wav" -frames:v "$frames" -t "$seconds" "${encode_options[@]}" "$work/$name.mp4"
  eval "${name}_file=\$work/\$name.mp4"
}

for ((round = 1; round <= rounds; round++)); do
  record_take "stream$round" -u TREVALON_CAPTURE
  record_take "poll$round" TREVALON_CAPTURE=poll
  ffmpeg_take "ffmpeg$round"
  floor_take "floor$round"
  floor_take "paced$round" -re
done

end_process "$source_pid"

# --- numbers
# One line of figures per take: name cpu_s wall_s recorded_s frames MB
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
  { tr '\r' '\n' <"$work/$1.log" | grep -o "$2=[0-9]*" || echo "$2=0"; } | tail -1 | cut -d= -f2
}

# One line per take: kind round, the figures, captured dup drop, the load when it started.
for ((round = 1; round <= rounds; round++)); do
  for kind in stream poll ffmpeg floor paced; do
    name=$kind$round
    file_var=${name}_file
    load_var=${name}_load
    case $kind in
      stream | poll) counts=$(video_stats "$name") ;;
      ffmpeg) counts="0 $(ffmpeg_count "$name" dup) $(ffmpeg_count "$name" drop)" ;;
      floor | paced) counts="0 0 0" ;;
    esac
    echo "$kind $round $(figures "$name" "${!file_var}") $counts ${!load_var}"
  done
done >"$work/figures"

for kind in stream poll ffmpeg floor paced; do
  echo "$kind CPU by thread (round 1):"
  thread_table "$work/${kind}1.threads"
done
echo

awk -v secs="$seconds" -v fps="$fps" -v rounds="$rounds" -v max_ratio="$max_ratio" \
  -v max_floor="$max_floor_ratio" -v max_loss="$max_loss_pct" -v source="$source_text" \
  -v settle="$settle" -v cpus="$(nproc)" -v now_load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function median(kind, field,    n, i, j, t, v) {
  n = 0
  for (i = 1; i <= rounds; i++) v[++n] = value[kind, i, field]
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
{ k = $1; r = $2
  value[k, r, "cpu"] = $4; value[k, r, "wall"] = $5; value[k, r, "dur"] = $6
  value[k, r, "frames"] = $7; value[k, r, "mb"] = $8
  value[k, r, "dup"] = $10; value[k, r, "drop"] = $11
  value[k, r, "ops"] = $4 / $6
  slots = k == "stream" || k == "poll" ? $9 + $10 : secs * fps
  value[k, r, "loss"] = k == "floor" || k == "paced" ? 0 : slots > 0 ? 100 * ($10 + $11) / slots : 100
  loads = loads sprintf(" %s%d %s", k, r, $12) }
END {
  printf "%s s at 1920x1080, %d fps, %d round(s); source: %s\n", secs, fps, rounds, source
  printf "x264 veryfast crf 24, 2 B-frames, maxrate 9000k, bufsize 18000k, keyint 150; AAC 160k\n"
  printf "floor: %d frames of the screen stored in yuv420p and the tone file, same options\n", secs * fps
  printf "floor paced: the same, read at %d fps (ffmpeg -re), as the takes receive their pictures\n", fps
  printf "every take after %s s of rest\n", settle
  printf "load average (1 min) at each take:%s; at the end %s (%d CPUs)\n\n", loads, now_load, cpus
  printf "%-16s %5s %8s %8s %10s %12s %7s %7s %7s %7s %7s %7s %7s %7s\n", "", "round", "cpu_s", "wall_s", "recorded_s", "cpu_s/rec_s", "/ffmpeg", "/floor", "/paced", "frames", "MB", "dup", "drop", "loss%"
  split("stream poll ffmpeg floor paced", kinds, " ")
  split("trevalon stream,trevalon poll,ffmpeg cli,floor,floor paced", labels, ",")
  for (r = 1; r <= rounds; r++) {
    for (i = 1; i <= 5; i++) {
      k = kinds[i]
      printf "%-16s %5d %8.2f %8.2f %10.3f %12.3f %7.3f %7.3f %7.3f %7d %7.2f %7d %7d %7.2f\n", labels[i], r, value[k, r, "cpu"], value[k, r, "wall"], value[k, r, "dur"], value[k, r, "ops"], value[k, r, "ops"] / value["ffmpeg", r, "ops"], value[k, r, "ops"] / value["floor", r, "ops"], value[k, r, "ops"] / value["paced", r, "ops"], value[k, r, "frames"], value[k, r, "mb"], value[k, r, "dup"], value[k, r, "drop"], value[k, r, "loss"]
    }
  }
  for (i = 1; i <= 5; i++) ops[i] = median(kinds[i], "ops")
  if (rounds > 1) {
    printf "\nmedians of %d rounds:\n", rounds
    for (i = 1; i <= 5; i++)
      printf "%-16s cpu_s/rec_s %6.3f  /ffmpeg %6.3f  /floor %6.3f  /paced %6.3f  loss%% %6.2f\n", labels[i], ops[i], ops[i] / ops[3], ops[i] / ops[4], ops[i] / ops[5], median(kinds[i], "loss")
  }
  printf "\n(trevalon counts its own duplicated and dropped slots; ffmpeg reports dup/drop on its progress line; %d frames expected per file)\n", secs * fps
  ratio = ops[1] / ops[3]; floor_ratio = ops[1] / ops[4]; loss = median("stream", "loss")
  printf "default path (stream): cpu ratio to ffmpeg %.3f (target <= %.2f), to the floor %.3f (target <= %.2f; to the paced floor %.3f), duplicated + dropped %.2f %% (target <= %.1f %%)\n", ratio, max_ratio, floor_ratio, max_floor, ops[1] / ops[5], loss, max_loss
  ok_ratio = ratio <= max_ratio; ok_floor = floor_ratio <= max_floor; ok_loss = loss <= max_loss
  printf "cpu ratio: %s   floor ratio: %s   frame losses: %s\n", ok_ratio ? "PASS" : "FAIL", ok_floor ? "PASS" : "FAIL", ok_loss ? "PASS" : "FAIL"
  exit !(ok_ratio && ok_floor && ok_loss)
}' "$work/figures"

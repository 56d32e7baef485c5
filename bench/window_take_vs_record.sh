#!/usr/bin/env bash
# A take recorded from the window against the same take with `trevalon --record`, in the same
# run: a 1920x1080 screen repainted every frame, a tone in the `game` sink. The window's take
# is started and stopped with xdotool and the window is resized during it (the preview must
# never hold the capture). Prints the CPU seconds of both, their ratio (target <= 1.10) and
# the window take's duplicated + dropped frames (target <= 1 %), then PASS/FAIL.
# Usage: bench/window_take_vs_record.sh [build-dir]   env: BENCH_SECONDS=20, BENCH_RESIZE=0
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"
source "$here/window_lib.sh"
in_desktop "$@"

build=${1:-$root/build-bench}
seconds=${BENCH_SECONDS:-20}
resize=${BENCH_RESIZE:-1}
max_ratio=1.10
max_loss_pct=1.0

build_targets "$build" window_take_bench_build.log trevalon screen_animator

work=$(mktemp -d /tmp/window-take-bench.XXXXXX)
mkdir -p "$work/home/Videos"
bg=()
cleanup() {
  for p in "${bg[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bg[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" MW_SETTINGS_FILE="$work/settings.txt" MW_API_URL=http://127.0.0.1:9/api \
  MW_WEB_URL=http://127.0.0.1:9 MW_TOKEN= NO_COLOR=1

sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth $((seconds * 2 + 30)) sine 440 vol 0.5
paplay -d game "$work/tone.wav" &
bg+=($!)
"$build/bench/screen_animator" 60 0 full >"$work/animator.log" 2>&1 &
bg+=($!)
sleep 1

# "loss_percent captured duplicated dropped" of the longest capture logged in $1 (the take;
# the preview's short captures around it are left out).
loss_of() {
  grep -o 'VideoStats {[^}]*}' "$1" | sed 's/[^0-9 ]//g' | awk '
    { c = $1; d = $2; x = $3; if (c + d > best) { best = c + d; bc = c; bd = d; bx = x } }
    END { printf "%.2f %d %d %d", (best ? (bd + bx) / best * 100 : 100), bc, bd, bx }'
}

# --- the command line
/usr/bin/time -f "%U %S" -o "$work/record.time" \
  "$build/recorder-app/trevalon" --record "$seconds" >"$work/record.out" 2>"$work/record.log"
record_cpu=$(awk '{ printf "%.3f", $1 + $2 }' "$work/record.time")

# --- the window
"$build/recorder-app/trevalon" >"$work/window.log" 2>&1 &
pid=$!
bg+=("$pid")
win=$(wait_for_window) || exit 1
sleep 4  # sources listed and configured
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
xdotool mousemove --window "$win" 170 722 click 1 mousemove --window "$win" 600 30
start=$(date +%s.%N)
if ((resize)); then
  for i in $(seq 4); do
    sleep 2
    xdotool windowsize "$win" $((1200 + i * 40)) $((760 + i * 20))
  done
  xdotool windowsize "$win" 1200 760
fi
while awk -v s="$start" -v n="$(date +%s.%N)" -v d="$seconds" 'BEGIN { exit !(n - s < d) }'; do
  sleep 0.05
done
xdotool mousemove --window "$win" 170 722 click 1
for _ in $(seq 300); do
  grep -q 'Enregistré : ' "$work/window.log" && break
  sleep 0.1
done
t1=$(ticks)
grep -q 'Enregistré : ' "$work/window.log" || { echo "no recording from the window" >&2; exit 1; }
window_cpu=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "%.3f", (b - a) / hz }')

read -r loss cap dup drop <<<"$(loss_of "$work/window.log")"
read -r rloss rcap rdup rdrop <<<"$(loss_of "$work/record.log")"
ratio=$(awk -v w="$window_cpu" -v r="$record_cpu" 'BEGIN { printf "%.3f", w / r }')
printf "trevalon --record %s    CPU %8.2f s\n" "$seconds" "$record_cpu"
printf "window take (%s s)       CPU %8.2f s   ratio %.3f (target <= %.2f)\n" "$seconds" \
  "$window_cpu" "$ratio" "$max_ratio"
printf "window take frames: captured %d, duplicated %d, dropped %d: %s %% (target <= %.1f %%)\n" \
  "$cap" "$dup" "$drop" "$loss" "$max_loss_pct"
printf -- "--record frames (reference): captured %d, duplicated %d, dropped %d: %s %%\n" \
  "$rcap" "$rdup" "$rdrop" "$rloss"
if awk -v r="$ratio" -v l="$loss" -v mr="$max_ratio" -v ml="$max_loss_pct" \
  'BEGIN { exit !(r <= mr && l <= ml) }'; then
  echo PASS
else
  echo FAIL
  exit 1
fi

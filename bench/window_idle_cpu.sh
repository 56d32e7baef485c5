#!/usr/bin/env bash
# CPU time of the idle window (no take) over 10 s, as a share of one core, the whole process
# counted (the capture's and the renderer's threads too):
#   background (focus elsewhere, preview paused): target under 1 %;
#   in front, previewing a still monitor it stands on: target 2.5 % at most.
# Prints the busiest threads of each run and the load average.
# Run inside scripts/with-desktop after a build: bench/window_idle_cpu.sh [build-dir]
#   env: BENCH_SECONDS=10, BENCH_PLACES="background front"
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
build=${1:-build}
seconds=${BENCH_SECONDS:-10}
places=${BENCH_PLACES:-background front}
binary="$build/recorder-app/trevalon"
[[ -x "$binary" ]] || { echo "no $binary: build first" >&2; exit 2; }
[[ -n "${DISPLAY:-}" ]] || { echo "no DISPLAY: run inside scripts/with-desktop" >&2; exit 2; }

work=$(mktemp -d)
pid=
trap 'if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
hz=$(getconf CLK_TCK)

# "tid name ticks" of every thread of the process.
threads() {
  for t in /proc/"$pid"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(awk '{ print $14 + $15 }' "$t/stat")"
  done 2>/dev/null | sort
}

failed=0
for place in $places; do
  mkdir -p "$work/$place/Videos"
  HOME="$work/$place" MW_SETTINGS_FILE="$work/$place/settings.txt" \
    MW_API_URL=http://127.0.0.1:9/api MW_WEB_URL=http://127.0.0.1:9 MW_TOKEN= NO_COLOR=1 \
    "$binary" 2>"$work/$place.log" &
  pid=$!
  win=$(wait_for_window) || exit 1
  if [[ $place == front ]]; then
    xdotool windowfocus --sync "$win"
    target=2.5
  else
    xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id/ { print $4 }')"
    target=1
  fi
  sleep 5  # start-up: fonts, workers, first pictures (in front: the picture of itself settles)

  threads >"$work/a"
  sleep "$seconds"
  threads >"$work/b"
  read -r ticks percent < <(join "$work/a" "$work/b" |
    awk -v hz="$hz" -v s="$seconds" '{ t += $5 - $3 } END { printf "%d %.2f\n", t, t / hz / s * 100 }')
  echo "window idle, $place: ${percent} % of one core over ${seconds} s ($ticks ticks at $hz Hz;" \
    "target at most $target %)"
  join "$work/a" "$work/b" | awk -v hz="$hz" -v s="$seconds" '
    { n = $2; sub(/-[0-9]+$/, "", n); by[n] += $5 - $3 }
    END { for (n in by) if (by[n] > 0) printf "  %-16s %5.2f %%\n", n, by[n] / hz / s * 100 }' |
    sort -k2 -rn | head -6
  # The frame loop, the renderer and the wake-ups, apart from the capture's and audio's threads.
  join "$work/a" "$work/b" | awk -v hz="$hz" -v s="$seconds" -v main="$pid" '
    $1 == main || $2 ~ /^llvmpipe-/ || $2 == "repaint-wake" { t += $5 - $3 }
    END { printf "  of which the window itself (frame loop, renderer, wake-ups): %.2f %%\n", t / hz / s * 100 }'
  awk -v p="$percent" -v t="$target" 'BEGIN { exit !(p <= t) }' || failed=1

  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"

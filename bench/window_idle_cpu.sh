#!/usr/bin/env bash
# CPU time of the idle window over 10 s, as a share of one core (target: under 1 %).
# Run inside scripts/with-desktop after a build: bench/window_idle_cpu.sh [build-dir]
set -euo pipefail
build=${1:-build}
binary="$build/recorder-app/trevalon"
[[ -x "$binary" ]] || { echo "no $binary: build first" >&2; exit 2; }
[[ -n "${DISPLAY:-}" ]] || { echo "no DISPLAY: run inside scripts/with-desktop" >&2; exit 2; }

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
MW_SETTINGS_FILE="$work/settings.txt" MW_API_URL=http://127.0.0.1:9/api \
  MW_WEB_URL=http://127.0.0.1:9 MW_TOKEN= NO_COLOR=1 "$binary" 2>"$work/log" &
pid=$!
sleep 5  # start-up: fonts, workers, first frames

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep 10
t1=$(ticks)
percent=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "%.2f", (b - a) / hz / 10 * 100 }')
echo "window idle: ${percent} % of one core over 10 s ($((t1 - t0)) ticks at ${hz} Hz)"
awk -v p="$percent" 'BEGIN { exit !(p < 1.0) }'

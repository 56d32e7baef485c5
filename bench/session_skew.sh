#!/usr/bin/env bash
# Start skew of a capture session: a host and a joining player (`--host-session 2 …` and
# `--join-session`) record the same takes against the fake service and the real tus server;
# for every take the two capture start instants (the wall clock of each recording's first
# video slot, from their logs) are compared. Prints each take's skew, the median and the worst,
# then PASS/FAIL against a median of at most 5 ms and a worst of at most 20 ms.
# Usage: bench/session_skew.sh [build-dir]     env: BENCH_TAKES=5, BENCH_SECONDS=2
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$here/lib.sh"
in_desktop "$@"

build=${1:-$root/build-bench}
takes=${BENCH_TAKES:-5}
seconds=${BENCH_SECONDS:-2}
max_median_ms=5
max_worst_ms=20

build_targets "$build" session_bench_build.log trevalon fake-morwick
trevalon="$build/recorder-app/trevalon"
fake="$build/tests/fixtures/fake-morwick/fake-morwick"
tus_dir="$root/tests/fixtures/tus-server"
[[ -d "$tus_dir/node_modules" ]] || (cd "$tus_dir" && npm ci --no-audit --no-fund --silent)

work=$(mktemp -d /tmp/session-bench.XXXXXX)
bg=()
cleanup() {
  for p in "${bg[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bg[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until FILE has a line matching REGEX and prints the line's first captured group.
wait_for() {
  local file=$1 regex=$2 limit=$3
  for ((i = 0; i < limit * 10; i++)); do
    if [[ -f "$file" ]] && line=$(grep -m1 -E "$regex" "$file"); then
      [[ "$line" =~ $regex ]] && { echo "${BASH_REMATCH[1]}"; return 0; }
    fi
    sleep 0.1
  done
  echo "session_skew: nothing matched '$regex' in $file" >&2
  return 1
}

mkdir -p "$work/tus" "$work/host/Videos" "$work/join/Videos"
node "$tus_dir/server.mjs" --dir "$work/tus" --log "$work/tus.log" >"$work/tus.out" 2>&1 &
bg+=($!)
tus_port=$(wait_for "$work/tus.out" '^PORT ([0-9]+)' 20)

"$fake" --user tok-host:u-host:hote --user tok-join:u-join:invite \
  --upload-url "http://127.0.0.1:$tus_port/files/" >"$work/fake.out" 2>"$work/fake.err" &
bg+=($!)
fake_port=$(wait_for "$work/fake.out" '^PORT=([0-9]+)' 20)
api="http://127.0.0.1:$fake_port"

run_player() {
  local who=$1 token=$2
  shift 2
  HOME="$work/$who" MW_API_URL="$api" MW_WEB_URL="$api" MW_TOKEN="$token" NO_COLOR=1 \
    "$trevalon" "$@" >"$work/$who.out" 2>"$work/$who.err"
}

run_player host tok-host --host-session 2 "$seconds" Skew "$takes" &
host_pid=$!
bg+=($host_pid)
code=$(wait_for "$work/host.out" '^CODE=(.+)$' 60)
run_player join tok-join --join-session "$code" &
join_pid=$!
bg+=($join_pid)

status=0
wait "$host_pid" || status=$?
wait "$join_pid" || status=$?
if ((status != 0)); then
  echo "session_skew: a player failed (status $status)" >&2
  tail -n 5 "$work/host.err" "$work/join.err" >&2
  exit 1
fi

starts() { grep -oE 'enregistrement démarré .*started_unix_ms=[0-9.]+' "$1" | sed -E 's/.*started_unix_ms=//'; }
paste <(starts "$work/host.err") <(starts "$work/join.err") | awk \
  -v takes="$takes" -v max_median="$max_median_ms" -v max_worst="$max_worst_ms" '
  NF == 2 { d = $1 - $2; if (d < 0) d = -d; skew[n++] = d; printf "take %d: skew %.2f ms\n", n, d }
  END {
    if (n != takes) { printf "FAIL: %d takes recorded on both sides, %d expected\n", n, takes; exit 1 }
    for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (skew[j] < skew[i]) { t = skew[i]; skew[i] = skew[j]; skew[j] = t }
    median = (n % 2) ? skew[int(n / 2)] : (skew[n / 2 - 1] + skew[n / 2]) / 2
    worst = skew[n - 1]
    printf "median %.2f ms, worst %.2f ms (goal: median <= %d ms, worst <= %d ms)\n", median, worst, max_median, max_worst
    if (median <= max_median && worst <= max_worst) print "PASS"; else { print "FAIL"; exit 1 }
  }'

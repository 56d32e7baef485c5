# Sourced by the window benchmarks.

# Prints the id of the visible "Morwick Companion" window once it shows (up to 30 s), or fails.
wait_for_window() {
  local win=
  for _ in $(seq 150); do
    win=$(xdotool search --onlyvisible --name '^Morwick Companion$' 2>/dev/null | head -1 || true)
    [[ -n "$win" ]] && { echo "$win"; return 0; }
    sleep 0.2
  done
  echo "the window did not appear" >&2
  return 1
}

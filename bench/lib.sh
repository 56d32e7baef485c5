# Sourced by the benchmark scripts, after they set `here` and `root`.

# Runs the calling script again inside a private desktop when there is no display:
#   in_desktop "$@"
in_desktop() {
  if [[ -z "${DISPLAY:-}" ]]; then
    exec "$root/scripts/with-desktop" "$here/$(basename "$0")" "$@"
  fi
}

# Configures a Release build in `dir` once, then builds the targets; the build's output goes
# to `dir/<log>` and is shown only when it fails:   build_targets DIR LOG TARGET...
build_targets() {
  local dir=$1 log=$2
  shift 2
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  if ! ninja -C "$dir" -j4 "$@" >"$dir/$log" 2>&1; then
    cat "$dir/$log" >&2
    exit 1
  fi
}

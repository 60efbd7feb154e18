# Sourced by every script in scripts/ and by .ci/run (not run on its own).

# The build folder: $SELVANE_BUILD_DIR, or build/ in the checkout. A sanitizer build (its list in
# $1, e.g. address,undefined) gets a folder of its own next to it, the one scripts/ci-sanitizers
# uses: -asan for AddressSanitizer, -tsan for ThreadSanitizer, -sanitize-LIST for another list.
# So the plain build is never instrumented by a sanitizer run.
selvane_build_dir() {
  local here base="${SELVANE_BUILD_DIR:-}"
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  [[ -n "$base" ]] || base="$here/build"
  case "${1:-}" in
    "") echo "$base" ;;
    address | address,undefined | undefined,address) echo "$base-asan" ;;
    thread) echo "$base-tsan" ;;
    *) echo "$base-sanitize-${1//,/-}" ;;
  esac
}

# Runs a command with its output held back; shows it (without the build tools' progress lines)
# only when the command fails, and fails with it.
selvane_quiet() {
  local log status=0
  log="$(mktemp)"
  "$@" >"$log" 2>&1 || status=$?
  if [[ "$status" -ne 0 ]]; then
    grep -Ev '^(\[[0-9]+/[0-9]+\] |-- )' "$log" >&2 || true
  fi
  rm -f "$log"
  return "$status"
}

# Prints the usage comment at the top of the script $1 (the lines after the first, up to the
# first "set -"), without the comment marks: each script's --help.
selvane_help() {
  sed -n '2,/^set -/{/^set -/d;s/^# \{0,1\}//;p}' "$1"
}

# Each script's first step: when any of its arguments ($2...) is --help or -h, prints the usage
# of the script $1 and exits 0, before anything is built, installed or run.
selvane_help_if_asked() {
  local script="$1" arg
  shift
  for arg in "$@"; do
    case "$arg" in
      --help | -h)
        selvane_help "$script"
        exit 0
        ;;
    esac
  done
}

#!/usr/bin/env bash
# corvane-archive's two answers on the terminal: --version and --help print and exit 0 with no
# display at all (no X, no Wayland, no Qt platform chosen), and a failed write of the answer
# exits 1.
# Usage: command_line_test.sh CORVANE_ARCHIVE VERSION
set -euo pipefail
program=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

out=$(headless --version) || fail "--version exited $?"
[ "$out" = "corvane-archive $version" ] || fail "--version printed '$out'"
out=$(headless --help) || fail "--help exited $?"
[ "${out%%$'\n'*}" = 'Usage: corvane-archive [--version | --help]' ] || fail "--help printed '$out'"
grep -q -- '--version' <<<"$out" || fail "--help does not name --version"
for arg in --version --help; do
  status=0
  headless "$arg" >/dev/full 2>/dev/null || status=$?
  [ "$status" = 1 ] || fail "$arg > /dev/full exited $status"
done
echo "command line test passed"

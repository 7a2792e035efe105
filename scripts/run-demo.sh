#!/usr/bin/env bash
# Installs what is missing, builds, lays out the demo archive in a working directory and starts
# the program there. Usage: scripts/run-demo.sh [working directory]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh dev
bin=$PWD/build/dev/bin
work=${1:-$PWD/build/demo}
mkdir -p "$work"
for f in RAZADADE.DBF RAZADADE.MDX Search.DBF Search.MDX; do
  [ -e "$work/$f" ] || cp "$PWD/build/dev/assets/$f" "$work/$f"
done
cd "$work"
if [ -x "$bin/corvane-archive" ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run-demo: no display. Start it on one, for example: xvfb-run -a scripts/run-demo.sh" >&2
    exit 2
  fi
  exec "$bin/corvane-archive"
fi
# Until the windows exist: show the demo archive in its index order.
"$bin/corvane-dbf" dump RAZADADE.DBF --tag Key

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the optimised build with
# warnings as errors, then the engine under address and undefined-behaviour sanitizers, then
# every fuzz target for a bounded time (CORVANE_FUZZ_SECONDS, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# CI runs as root and can start its own print service: a printing test must not skip there.
export CORVANE_REQUIRE_PRINTER=${CORVANE_REQUIRE_PRINTER:-1}
scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR=$scratch/run; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
scripts/build.sh ci
ctest --preset ci
scripts/build.sh asan
ctest --preset asan
# Every fuzz target for a bounded time from its corpus (a minute each by default).
fuzz/run-all.sh "${CORVANE_FUZZ_SECONDS:-60}"

#!/usr/bin/env bash
# cups-wait.sh [SECONDS]
# Waits until the print service holds no pending job (each PDF has been written out), at most
# SECONDS (default 30). Fails, listing the jobs, when they are still there.
set -euo pipefail
limit=${1:-30}
for _ in $(seq 1 $((limit * 10))); do
  [ -z "$(lpstat -o 2>/dev/null)" ] && exit 0
  sleep 0.1
done
lpstat -o >&2
exit 1

#!/usr/bin/env bash
# cups-down.sh STATE_DIR
# Undoes cups-up.sh: removes the queues it added, gives the system back its earlier default
# printer, and stops cupsd when cups-up.sh started it and no other queue is left on it.
set -uo pipefail
state=${1:?state dir}
[ -d "$state" ] || exit 0
if [ -f "$state/queues" ]; then
  while read -r queue; do
    [ -n "$queue" ] || continue
    lpadmin -x "$queue" 2>/dev/null
    rm -f "/etc/cups/cups-pdf-$queue.conf"
  done < "$state/queues"
fi
previous=$(cat "$state/previous-default" 2>/dev/null)
if [ -n "$previous" ]; then
  lpadmin -d "$previous" 2>/dev/null
fi
if [ -e "$state/cupsd-started" ] && [ -f /run/cups/cupsd.pid ] && [ -z "$(lpstat -v 2>/dev/null)" ]; then
  pid=$(cat /run/cups/cupsd.pid)
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
rm -rf "$state"
exit 0

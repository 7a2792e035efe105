#!/usr/bin/env bash
# cups-up.sh STATE_DIR QUEUE OUT_DIR [--default] [NAME=VALUE...]
# Starts the print service (cupsd, without systemd) unless it runs, adds a PDF-writing queue QUEUE
# (cups-pdf) that writes each job as a PDF file into OUT_DIR, and with --default makes it the
# system's default printer. Each NAME=VALUE sets one of the queue's default options (lpadmin -o,
# e.g. orientation-requested-default=4 for landscape, PageSize=Letter). STATE_DIR remembers what
# was changed, for cups-down.sh: whether cupsd was started here, the queues added, and the
# default printer before. Needs root.
set -euo pipefail
state=${1:?state dir}; queue=${2:?queue name}; out=${3:?output dir}; shift 3
default=; options=()
for arg in "$@"; do
  case $arg in
    --default) default=--default ;;
    *=*) options+=(-o "$arg") ;;
    *) echo "cups-up.sh: bad argument $arg" >&2; exit 2 ;;
  esac
done
case $queue in *[!A-Za-z0-9_]*) echo "cups-up.sh: bad queue name $queue" >&2; exit 2 ;; esac

# lpstat -r exits 0 whether or not the scheduler runs, so its words are compared.
cups_running() { [ "$(LC_ALL=C lpstat -r 2>/dev/null)" = "scheduler is running" ]; }

mkdir -p "$state" "$out"
if ! cups_running; then
  /usr/sbin/cupsd                                     # daemonizes; pid in /run/cups/cupsd.pid
  for _ in $(seq 1 100); do cups_running && break; sleep 0.1; done
  if ! cups_running; then
    echo "cups-up.sh: cupsd did not start" >&2
    tail -20 /var/log/cups/error_log >&2 2>/dev/null || true
    exit 1
  fi
  touch "$state/cupsd-started"
fi
if [ ! -e "$state/previous-default" ]; then
  LC_ALL=C lpstat -d 2>/dev/null | sed -n 's/^system default destination: //p' > "$state/previous-default"
fi

# cups-pdf reads /etc/cups/cups-pdf-<QUEUE>.conf only when the device URI is cups-pdf:/<QUEUE>.
printf 'Out %s\n' "$out" > "/etc/cups/cups-pdf-$queue.conf"
grep -qx "$queue" "$state/queues" 2>/dev/null || echo "$queue" >> "$state/queues"
# CUPS 2.4 warns that printer drivers are deprecated; the queue works all the same.
lpadmin -p "$queue" -v "cups-pdf:/$queue" -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -E 2>/dev/null
if [ ${#options[@]} -gt 0 ]; then
  lpadmin -p "$queue" "${options[@]}"
fi
if [ "$default" = --default ]; then
  lpadmin -d "$queue"
fi

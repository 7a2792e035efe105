#!/usr/bin/env bash
# Whole processes, with public tools only: `corvane-dbf search` against the sqlite3 command line
# on the same archive, timed by hyperfine. Each prints the matching articles as CSV.
#
#   bench/compare_cli.sh [BUILD_DIR] [ROWS] [PHRASE]     (defaults: build/release 1000000 market)
#
# The archive is the one corvane-bench makes and caches under BUILD_DIR/bench-data; make it with
#   BUILD_DIR/bin/corvane-bench --rows=ROWS --benchmark_filter=none --no-memory
# RUNS (default 10) sets hyperfine's runs; its tables (means) go to BUILD_DIR/bench-cli-ROWS.md and
# .json, and a table of medians and ranges is printed at the end.
set -euo pipefail

build=${1:-build/release}
rows=${2:-1000000}
phrase=${3:-market}
data=$build/bench-data/rows-$rows
tool=$build/bin/corvane-dbf

# The phrase is pasted into a shell command and an SQL literal: letters, digits and blanks only.
if [[ ! $phrase =~ ^[A-Za-z0-9\ ]+$ ]]; then
  echo "compare_cli.sh: the phrase may hold only letters, digits and blanks" >&2
  exit 2
fi
if [[ ! $rows =~ ^[0-9]+$ ]]; then
  echo "compare_cli.sh: ROWS must be a number" >&2
  exit 2
fi
for need in hyperfine sqlite3; do
  command -v "$need" >/dev/null || { echo "compare_cli.sh: $need is not installed (apt-get install $need)" >&2; exit 1; }
done
[[ -x $tool ]] || { echo "compare_cli.sh: no $tool; build the release preset first" >&2; exit 1; }
[[ -f $data/complete ]] || {
  echo "compare_cli.sh: no archive in $data; make it with $build/bin/corvane-bench --rows=$rows --benchmark_filter=none --no-memory" >&2
  exit 1
}

select="SELECT rowid, mo, year, page, title, shorttitle, key, month FROM articles WHERE title LIKE '%$phrase%'"
ours="$tool search $data/RAZADADE.DBF --tag Key '$phrase'"
# SQLite's planner walks the key index for ORDER BY key; ORDER BY +key makes it scan and sort
# instead; without ORDER BY it prints in rowid order (as the LIKE count measured before).
theirs="sqlite3 -csv -header $data/articles.sqlite \"$select ORDER BY key\""
sorted="sqlite3 -csv -header $data/articles.sqlite \"$select ORDER BY +key\""
unordered="sqlite3 -csv -header $data/articles.sqlite \"$select\""

# Both must print the same number of records before their times mean anything.
ourLines=$(eval "$ours" | wc -l)
theirLines=$(eval "$theirs" | wc -l)
echo "corvane-dbf search printed $ourLines lines, sqlite3 $theirLines (header included)"
if [[ $ourLines != "$theirLines" ]]; then
  echo "compare_cli.sh: the two commands found a different number of articles" >&2
  exit 1
fi

hyperfine --warmup 2 --runs "${RUNS:-10}" --export-markdown "$build/bench-cli-$rows.md" \
  --export-json "$build/bench-cli-$rows.json" \
  --command-name "corvane-dbf search" "$ours > /dev/null" \
  --command-name "sqlite3 LIKE ... ORDER BY key" "$theirs > /dev/null" \
  --command-name "sqlite3 LIKE ... ORDER BY +key" "$sorted > /dev/null" \
  --command-name "sqlite3 LIKE, rowid order" "$unordered > /dev/null"

# Medians and ranges, each command against corvane-dbf search, from hyperfine's JSON.
python3 - "$build/bench-cli-$rows.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours = results[0]["median"]
print("\n| command | median [ms] | min–max [ms] | median / corvane-dbf search's |")
print("|:---|---:|---:|---:|")
for r in results:
    print(f"| `{r['command']}` | {r['median'] * 1e3:.0f} | {r['min'] * 1e3:.0f}–{r['max'] * 1e3:.0f} | {r['median'] / ours:.2f} |")
PY

#!/usr/bin/env bash
# Whole processes, with public tools only: the table tool against the sqlite3 command line on
# the same archive, timed by hyperfine. `corvane-dbf search` and SELECT ... LIKE each print the
# matching articles as CSV; then the first 40 rows in key order (`dump --tag Key | head -41`
# against ORDER BY key LIMIT 40), one edit of a record's key (`set` against UPDATE, on copies of
# the files) and a check of the whole index (`check` against PRAGMA integrity_check).
#
#   bench/compare_cli.sh [BUILD_DIR] [ROWS] [PHRASE]     (defaults: build/release 1000000 market)
#
# The archive is the one corvane-bench makes and caches under BUILD_DIR/bench-data; make it with
#   BUILD_DIR/bin/corvane-bench --rows=ROWS --benchmark_filter=none --no-memory
# DATA names another folder holding it, TOOL another corvane-dbf (an older build, to compare), and
# WORK the folder for the copies the edits change (default BUILD_DIR/bench-cli-work; removed at
# the end). PARTS (default "search commands") chooses the parts to run; RUNS (default 10) and
# WARMUP (default 2) set hyperfine's runs and warm-up runs; its tables (means) go to
# BUILD_DIR/bench-cli-ROWS.md and .json (the other commands to bench-cli-ROWS-commands.*), and
# tables of medians and ranges are printed at the end.
set -euo pipefail

build=${1:-build/release}
rows=${2:-1000000}
phrase=${3:-market}
data=${DATA:-$build/bench-data/rows-$rows}
tool=${TOOL:-$build/bin/corvane-dbf}
work=${WORK:-$build/bench-cli-work}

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

# Medians and ranges from hyperfine's JSON (medians MODE FILE): with "search", each command
# against the first (corvane-dbf search); with "pairs", each command against the one after it.
medians() {
  python3 - "$1" "$2" <<'PY'
import json, sys
mode, results = sys.argv[1], json.load(open(sys.argv[2]))["results"]
def ms(r):
    return f"{r['median'] * 1e3:.1f} | {r['min'] * 1e3:.1f}–{r['max'] * 1e3:.1f}"
if mode == "search":
    print("\n| command | median [ms] | min–max [ms] | median / corvane-dbf search's |")
    print("|:---|---:|---:|---:|")
    rows = [(r, results[0]) for r in results]
else:
    print("\n| command | median [ms] | min–max [ms] | sqlite3's median [ms] | ratio of medians |")
    print("|:---|---:|---:|---:|---:|")
    rows = list(zip(results[0::2], results[1::2]))
for ours, base in rows:
    name = ours["command"].replace("|", "\\|")  # a pipe inside a table cell
    extra = "" if mode == "search" else f" {base['median'] * 1e3:.1f} |"
    print(f"| `{name}` | {ms(ours)} |{extra} {ours['median'] / base['median']:.2f} |")
PY
}

if [[ " ${PARTS:-search commands} " == *" search "* ]]; then
# Both must print the same number of records before their times mean anything.
ourLines=$(eval "$ours" | wc -l)
theirLines=$(eval "$theirs" | wc -l)
echo "corvane-dbf search printed $ourLines lines, sqlite3 $theirLines (header included)"
if [[ $ourLines != "$theirLines" ]]; then
  echo "compare_cli.sh: the two commands found a different number of articles" >&2
  exit 1
fi

hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" --export-markdown "$build/bench-cli-$rows.md" \
  --export-json "$build/bench-cli-$rows.json" \
  --command-name "corvane-dbf search" "$ours > /dev/null" \
  --command-name "sqlite3 LIKE ... ORDER BY key" "$theirs > /dev/null" \
  --command-name "sqlite3 LIKE ... ORDER BY +key" "$sorted > /dev/null" \
  --command-name "sqlite3 LIKE, rowid order" "$unordered > /dev/null"
medians search "$build/bench-cli-$rows.json"
fi
[[ " ${PARTS:-search commands} " == *" commands "* ]] || exit 0

# The other commands. The edits change copies of the files, removed at the end; each run gives
# the middle record another key (bash's $RANDOM), so the index entry moves every time.
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cp "$data/RAZADADE.DBF" "$data/RAZADADE.MDX" "$data/articles.sqlite" "$work/"
middle=$(( (rows + 1) / 2 ))
columns="rowid, mo, year, page, title, shorttitle, key, month"
newKey='19$(( RANDOM % 90 + 10 ))0$(( RANDOM % 9 + 1 ))01'
firstRows="$tool dump $data/RAZADADE.DBF --tag Key | head -41"
theirFirstRows="sqlite3 -csv -header $data/articles.sqlite \"SELECT $columns FROM articles ORDER BY key LIMIT 40\""
if [[ $(eval "$firstRows" | tail -n +2 | cut -d, -f1) != $(eval "$theirFirstRows" | tail -n +2 | cut -d, -f1) ]]; then
  echo "compare_cli.sh: the first 40 rows in key order differ" >&2
  exit 1
fi
hyperfine --shell bash --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" --export-markdown "$build/bench-cli-$rows-commands.md" \
  --export-json "$build/bench-cli-$rows-commands.json" \
  --command-name "corvane-dbf dump --tag Key | head -41" "$firstRows > /dev/null" \
  --command-name "sqlite3 ORDER BY key LIMIT 40" "$theirFirstRows > /dev/null" \
  --command-name "corvane-dbf set (a key)" "$tool set $work/RAZADADE.DBF $middle KEY=$newKey" \
  --command-name "sqlite3 UPDATE (a key)" "sqlite3 $work/articles.sqlite \"UPDATE articles SET key = '$newKey' WHERE rowid = $middle\"" \
  --command-name "corvane-dbf check" "$tool check $work/RAZADADE.DBF > /dev/null" \
  --command-name "sqlite3 PRAGMA integrity_check" "sqlite3 $work/articles.sqlite 'PRAGMA integrity_check' > /dev/null"

medians pairs "$build/bench-cli-$rows-commands.json"

#!/usr/bin/env bash
# corvane-dbf as a shell user meets it: rows from a pipe through "--from -", a full disk behind
# standard output, and bash completion of commands, options, formats, tags and table files
# (with Debian's bash-completion).
# Usage: shell_test.sh CORVANE_DBF COMPLETION_SCRIPT
set -euo pipefail
tool=$(realpath "$1")
completion=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Rows from a pipe.
printf 'KEY,TITLE\n2,Second\n1,First\n' |
  "$tool" create T.DBF --fields KEY:C:10,TITLE:C:30 --tag Key=KEY --tag 'Title=UPPER(TITLE)' --from -
[ "$(printf 'KEY,TITLE\n3,Third\n' | "$tool" append T.DBF --from -)" = 3 ] || fail "append --from - did not print 3"
[ "$("$tool" dump T.DBF --tag KEY | tr -d '\r')" = $'recno,KEY,TITLE\n2,1,First\n1,2,Second\n3,3,Third' ] ||
  fail "dump after --from -: $("$tool" dump T.DBF --tag KEY)"

# A full disk behind standard output: the true cause, and exit status 1.
for args in "dump T.DBF" "dump T.DBF --format json" "info T.DBF" "--help"; do
  status=0
  # shellcheck disable=SC2086
  err=$("$tool" $args 2>&1 >/dev/full) || status=$?
  [ "$status" = 1 ] || fail "$args > /dev/full exited $status"
  [ "$err" = "corvane-dbf: cannot write the output: No space left on device" ] || fail "$args > /dev/full: $err"
done

# Completion: COMP_WORDS as bash gives them, the last one being completed.
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"
export PATH="$(dirname "$tool"):$PATH"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _corvane_dbf corvane-dbf "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
touch OTHER.dbf notes.txt
while IFS='|' read -r line expected; do
  read -r -a words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  got=$(complete_words "${words[@]}")
  [ "$got" = "$expected" ] || fail "completing '$line': got '$got', expected '$expected'"
done <<'CASES'
corvane-dbf |--help --version append check create delete dump info reindex search set
corvane-dbf d|delete dump
corvane-dbf in|info
corvane-dbf dump T.DBF --|--format --help --tag
corvane-dbf search T.DBF --|--format --help --tag
corvane-dbf create N.DBF --|--fields --from --help --ldid --tag
corvane-dbf append T.DBF --|--from --help
corvane-dbf info T.DBF --|--help
corvane-dbf dump T.DBF --format |csv json
corvane-dbf dump T.DBF --format j|json
corvane-dbf dump T.DBF --tag |KEY TITLE
corvane-dbf search T.DBF --format json --tag T|TITLE
corvane-dbf check |OTHER.dbf T.DBF
corvane-dbf frob |
CASES
echo "shell test passed"

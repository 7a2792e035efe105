#!/usr/bin/env bash
# The table tool's manual page against the tool itself: it renders without warnings, carries
# the version that --version prints, and describes the same commands and options as --help.
# Usage: manual_test.sh CORVANE_DBF MANUAL_PAGE
set -euo pipefail
tool=$1
page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"

version=$("$tool" --version)
[ "$version" = "corvane-dbf $(sed -n 's/^\.TH CORVANE-DBF 1 "[^"]*" "corvane-archive \([^"]*\)".*/\1/p' "$page")" ] ||
  fail "--version prints '$version', the page says: $(grep '^\.TH' "$page")"

# Commands: the first word of each two-space-indented entry of --help, and each .TP entry of the
# page's COMMANDS section.
help_commands=$("$tool" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p' | sort -u)
page_commands=$(sed -n '/^\.SH COMMANDS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;s/^\.B \([a-z][a-z]*\).*/\1/p}' | sort -u)
[ -n "$help_commands" ] || fail "no commands in --help"
[ "$help_commands" = "$page_commands" ] ||
  fail "commands differ: --help has $(echo $help_commands), the page $(echo $page_commands)"

# Every option that --help names is described on the page.
options=$("$tool" --help | grep -o -- '--[a-z][a-z]*' | sort -u)
for option in $options; do
  grep -qF -- "\\-\\-${option#--}" "$page" || fail "the page does not describe $option"
done

# The synopsis lines of each command agree: every argument --help gives a command, the page gives too.
while read -r command args; do
  line=$(sed -n '/^\.SH COMMANDS/,/^\.SH /p' "$page" | sed -n "/^\.B $command /p" |
         sed 's/\\f[BIPR]//g; s/\\-/-/g; s/[][]//g')
  for arg in $args; do
    arg=${arg//[\[\]]/}
    grep -qF -- "$arg" <<<"$line" || fail "$command: the page lacks '$arg' of --help"
  done
done < <("$tool" --help | sed -n '/^Commands:/,/^$/p' | grep -E '^  [a-z]+ ' | sed 's/^  //' | sed 's/\.\.\.//g')
echo "manual page test passed"

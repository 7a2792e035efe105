#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets (corpus/<target>/) with the table tool: small tables
# and indexes of FuzzTable.h's fields, the CSV files they were made from, and key expressions
# over a record. Run it again when the formats change: fuzz/make-corpus.sh [path/to/corvane-dbf].
# Inputs kept from findings (other names) stay as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-$here/../build/dev/bin/corvane-dbf}
fields=MO:C:2,YEAR:C:4,PAGE:C:2,TITLE:C:254,SHORTTITLE:C:50,KEY:C:10,MONTH:C:10,NUM:N:10:2,DAY:D:8,OK:L:1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
corpus=$here/corpus
mkdir -p "$corpus"/{dbf_fuzzer,mdx_fuzzer,expression_fuzzer,csv_import_fuzzer}

# CSV seeds: plain rows; quoting, a byte order mark, accents and an empty line; every field
# type with odd values.
printf 'KEY,TITLE,YEAR,MO\n20190507,Tax reform,2019,05\n20180103,Harbour news,2018,01\n20201112,Syntax of rules,2020,11\n' \
  > "$corpus/csv_import_fuzzer/plain.csv"
printf '\xef\xbb\xbfkey,Title,SHORTTITLE\r\n"19991231","Caf\xc3\xa9, ""quoted"" and\r\nsplit",short\r\n\r\n"20000101",,x\r\n' \
  > "$corpus/csv_import_fuzzer/quoted.csv"
printf 'KEY,NUM,DAY,OK,MONTH\n1,-12.5,20240229,T,February\n2,0,,?,\n3,1234567.89,19000101,n,December\n' \
  > "$corpus/csv_import_fuzzer/types.csv"

# Tables and indexes: an empty table with its index, a small one with four tags (character,
# descending, numeric, date), and one whose 100-byte keys make a three-level tree.
"$tool" create "$work/ARTICLES.DBF" --fields "$fields" --tag Key=KEY --tag "Title=UPPER(SUBSTR(TITLE,1,40))"
cp "$work/ARTICLES.DBF" "$corpus/dbf_fuzzer/empty.dbf"
cp "$work/ARTICLES.MDX" "$corpus/mdx_fuzzer/empty.mdx"
rm "$work"/ARTICLES.*

python3 - "$work/rows.csv" <<'PY'
import csv, sys
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["KEY", "TITLE", "YEAR", "NUM", "DAY", "OK"])
    for r in range(1, 41):
        year = 1990 + r * 7 % 30
        w.writerow([f"{year}{1 + r * 5 % 12:02d}{r % 28 + 1:02d}", f"Title {r * 31 % 97}",
                    str(year), f"{r * 37 % 1000 - 300}.25", f"{year}0101" if r % 5 else "", "TF"[r % 2]])
PY
"$tool" create "$work/ARTICLES.DBF" --fields "$fields" --tag Key=KEY \
  --tag "Title=UPPER(SUBSTR(TITLE,1,40)) DESCENDING" --tag Num=NUM --tag Day=DAY --tag "Year=YEAR UNIQUE" \
  --from "$work/rows.csv"
"$tool" delete "$work/ARTICLES.DBF" 7 > /dev/null
cp "$work/ARTICLES.DBF" "$corpus/dbf_fuzzer/forty.dbf"
cp "$work/ARTICLES.MDX" "$corpus/mdx_fuzzer/four-tags.mdx"
rm "$work"/ARTICLES.*

python3 - "$work/long.csv" <<'PY'
import csv, sys
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["KEY", "TITLE"])
    for r in range(1, 121):
        w.writerow([str(20000000 + r * 7919 % 1000), f"{r * 37 % 120:03d} " + "long title " * 9])
PY
"$tool" create "$work/ARTICLES.DBF" --fields "$fields" --tag "Title=UPPER(LEFT(TITLE,100))" --from "$work/long.csv"
cp "$work/ARTICLES.MDX" "$corpus/mdx_fuzzer/three-levels.mdx"
head -c 2000 "$work/ARTICLES.DBF" > "$corpus/dbf_fuzzer/cut-short.dbf"

# Expressions: the first line, then a record image of the table (forty.dbf's first record).
python3 - "$corpus" <<'PY'
import sys
corpus = sys.argv[1]
b = open(f"{corpus}/dbf_fuzzer/forty.dbf", "rb").read()
h, n = int.from_bytes(b[8:10], "little"), int.from_bytes(b[10:12], "little")
record = b[h:h + n]
expressions = ["KEY", "UPPER(TITLE)+DTOS(DAY)", "STR(NUM,10,2)+YEAR", "SUBSTR(TITLE,2,5)-TRIM(MONTH)",
               "VAL(YEAR)+NUM", "LEFT(KEY,4)+RIGHT(MO,1)", "LOWER(LTRIM(RTRIM(SHORTTITLE)))", "DAY", "NUM",
               "UPPER(LEFT(TITLE,100))"]
for i, e in enumerate(expressions, 1):
    with open(f"{corpus}/expression_fuzzer/expr{i}", "wb") as f:
        f.write(e.encode() + b"\n" + record)
PY
ls -l "$corpus"/*

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Makes PLAIN3.DBF with Debian's python3-dbf: a dBase III table without an index, Windows-1252
(language driver 0x57), its field names in lower case and in another order than the article
table's, TITLE narrower, one field the article table lacks, two records deleted. Writes
decoded/PLAIN3.csv beside it as python3-dbf reads the table back.

Usage: makeplain.py OUTPUT_FOLDER
"""
import csv
import os
import sys

import dbf

FIELDS = [("title", 100), ("key", 10), ("year", 4), ("mo", 2), ("page", 2), ("notes", 20),
          ("month", 10), ("shorttitle", 50)]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]
ROWS = [  # title, year, mo, page, notes, short title
    ("Café society in Zürich", "1999", "03", "14", "", "Café society"),
    ("Über die Brücke", "1999", "03", "20", "reprint", "Brücke"),
    ("The harbour of Århus", "2000", "01", "02", "", "Århus"),
    ("Rules of the harbour", "2000", "01", "02", "same key as 3", "Rules"),
    ("Tax reform – the “new” rules", "2001", "05", "07", "", "Tax reform"),
    ("Winter in Tromsø", "2002", "12", "31", "", "Tromsø"),
    ("Inês and the € coin", "2002", "01", "01", "euro", "Inês"),
    ("Weiß und Schwarz", "2003", "06", "11", "", "Weiß"),
    ("L’hôtel de Besançon", "2003", "07", "08", "", "Besançon"),
    ("Two  blanks  –  on each side", "2004", "02", "09", "blanks", "Two blanks"),
    ("A deleted article", "2004", "03", "03", "", "Deleted"),
    ("Ñandú in Málaga", "2004", "04", "04", "", "Ñandú"),
    ("A one-digit page", "2004", "05", "1", "page 1", "One digit"),
    ("Crème brûlée", "2005", "09", "15", "", "Crème"),
    ("Øresund bridge", "2006", "10", "20", "last", "Øresund"),
]
DELETED = (4, 11)


def main(out):
    path = os.path.join(out, "PLAIN3.DBF")
    spec = "; ".join(f"{name} C({width})" for name, width in FIELDS)
    table = dbf.Table(path, spec, dbf_type="db3", codepage=0x57)
    table.open(dbf.READ_WRITE)
    for title, year, mo, page, notes, short in ROWS:
        table.append({"title": title, "key": year + mo + page, "year": year, "mo": mo,
                      "page": page, "notes": notes, "month": MONTHS[int(mo) - 1],
                      "shorttitle": short})
    for recno in DELETED:
        dbf.delete(table[recno - 1])
    table.close()

    # python3-dbf writes field names in upper case; the 11 name bytes of each descriptor are
    # lower-cased afterwards, nothing else changes.
    with open(path, "r+b") as f:
        header = bytearray(f.read(32 + 32 * len(FIELDS)))
        for i in range(len(FIELDS)):
            start = 32 + 32 * i
            header[start:start + 11] = bytes(header[start:start + 11]).lower()
        f.seek(0)
        f.write(header)

    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    os.makedirs(os.path.join(out, "decoded"), exist_ok=True)
    with open(os.path.join(out, "decoded", "PLAIN3.csv"), "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\n")
        writer.writerow(["recno", "deleted"] + [name for name, _ in FIELDS])
        for recno, row in enumerate(table, 1):
            writer.writerow([str(recno), "*" if dbf.is_deleted(row) else ""] +
                            [row[name].rstrip() for name, _ in FIELDS])
    table.close()


if __name__ == "__main__":
    main(sys.argv[1])

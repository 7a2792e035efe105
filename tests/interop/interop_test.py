#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""corvane-dbf's tables against other dBase software on Debian 12.

- Tables we write are read by python3-dbfread and python3-dbf (same values, code page honoured),
  and Perl XBase::Index walks our tags in the order that `corvane-dbf dump --tag` reports.
- Tables python3-dbf and Perl XBase write (no index) are read by us.
- The fixtures made by other engines dump in their tags' order as their expected-order files
  list it, with the same values, deleted records hidden.
- After we append, change and delete on copies of those fixtures, Perl still reads every tag in
  our order and `check` is clean.
- Two processes appending 1,000 rows each to one table, row by row, leave 2,000 rows and a
  clean index.

Usage: interop_test.py TOOL FIXTURE_DIR SOURCE_DIR [unittest arguments]
Needs Debian's python3 (with the dbf and dbfread modules) and perl with libdbd-xbase-perl.
"""
import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import dbf
import dbfread

TOOL = FIXTURES = SOURCE = None

ARTICLE_FIELDS = [("MO", 2), ("YEAR", 4), ("PAGE", 2), ("TITLE", 254), ("SHORTTITLE", 50),
                  ("KEY", 10), ("MONTH", 10)]
ARTICLE_SPEC = ",".join(f"{name}:C:{width}" for name, width in ARTICLE_FIELDS)
ARTICLE_DBF_SPEC = "; ".join(f"{name} C({width})" for name, width in ARTICLE_FIELDS)
NAMES = [name for name, _ in ARTICLE_FIELDS]

POLISH = ["Łódź: miasto włókniarzy", "Zażółć gęślą jaźń", "Příliš žluťoučký kůň",
          "Árvíztűrő tükörfúrógép", "Ľudovít Štúr"]

# Record numbers of a table in a tag's order, deleted records left out, as Perl's XBase reads
# them through the index.
PERL_ORDER = r'''
use strict;
use XBase;
my ($dbf, $mdx, $tag) = @ARGV;
my $table = XBase->new($dbf) or die XBase->errstr;
my $cursor = $table->prepare_select_with_index([$mdx, $tag]) or die $table->errstr;
my @order;
while (my @row = $cursor->fetch) { push @order, $cursor->last_fetched + 1 }
print join(" ", @order), "\n";
'''

# A dBase III table NAME.dbf written by Perl's XBase from tab-separated Windows-1252 lines.
PERL_CREATE = r'''
use strict;
use XBase;
my ($name, $rows, @fields) = @ARGV;
my (@names, @lengths);
for (@fields) { my ($n, $l) = split /:/; push @names, $n; push @lengths, $l }
my $table = XBase->create(name => $name, version => 3, codepage => 0x57,
    field_names => \@names, field_types => [("C") x @names], field_lengths => \@lengths,
    field_decimals => [(0) x @names]) or die XBase->errstr;
open my $in, "<:raw", $rows or die $!;
my $recno = 0;
while (my $line = <$in>) { chomp $line; $table->set_record($recno++, split /\t/, $line, -1) }
$table->close;
'''


def tool(*args, cwd=None):
    result = subprocess.run([TOOL, *args], capture_output=True, cwd=cwd)
    if result.returncode != 0:
        raise AssertionError(f"corvane-dbf {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode('utf-8', 'replace')}")
    return result.stdout.decode("utf-8")


def dump(path, tag=None):
    out = tool("dump", path, *(["--tag", tag] if tag else []))
    return list(csv.DictReader(io.StringIO(out, newline="")))


def tool_order(path, tag):
    return [int(row["recno"]) for row in dump(path, tag)]


def perl_order(dbf_path, mdx_path, tag):
    result = subprocess.run(["perl", "-e", PERL_ORDER, dbf_path, mdx_path, tag],
                            capture_output=True, text=True, check=True)
    return [int(n) for n in result.stdout.split()]


def write_csv(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)


def deleted_records(dbf_path):
    """Record numbers whose deletion flag is set, read straight from the file."""
    with open(dbf_path, "rb") as f:
        data = f.read()
    count = int.from_bytes(data[4:8], "little")
    header = int.from_bytes(data[8:10], "little")
    length = int.from_bytes(data[10:12], "little")
    return {n + 1 for n in range(count) if data[header + n * length] == ord("*")}


def copy_table(folder, names, into):
    for name in names:
        shutil.copyfile(os.path.join(folder, name), os.path.join(into, name))


class InteropTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="corvane-interop-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertPerlReadsOurOrder(self, dbf_name, mdx_name, tags):
        for tag in tags:
            with self.subTest(table=dbf_name, tag=tag):
                self.assertEqual(perl_order(self.path(dbf_name), self.path(mdx_name), tag),
                                 tool_order(self.path(dbf_name), tag))

    def test_our_tables_are_read_by_dbfread_dbf_and_perl(self):
        with open(os.path.join(SOURCE, "assets", "articles.csv"), encoding="utf-8", newline="") as f:
            articles = list(csv.DictReader(f))
        table = self.path("ART.DBF")
        tool("create", table, "--fields", ARTICLE_SPEC, "--tag", "Key=KEY", "--tag",
             "TitleUp=UPPER(SUBSTR(TITLE,1,60)) DESCENDING", "--ldid", "0x57", "--from",
             os.path.join(SOURCE, "assets", "articles.csv"))

        read = dbfread.DBF(table)
        self.assertEqual(read.encoding, "cp1252")
        self.assertEqual(read.header.mdx_flag, 1)
        self.assertEqual([dict(r) for r in read], articles)

        theirs = dbf.Table(table)
        theirs.open(dbf.READ_ONLY)
        try:
            self.assertEqual(theirs.codepage.name, "cp1252")
            self.assertEqual([{n: r[n.lower()].rstrip() for n in NAMES} for r in theirs], articles)
        finally:
            theirs.close()

        # Equal keys stand in record-number order in a tag built from scratch.
        expected = sorted(range(1, len(articles) + 1), key=lambda n: (articles[n - 1]["KEY"], n))
        self.assertEqual(tool_order(table, "Key"), expected)
        self.assertPerlReadsOurOrder("ART.DBF", "ART.MDX", ["KEY", "TITLEUP"])

        # Other code pages: the text is stored in the table's own code page.
        for driver, codec in (("0x64", "cp852"), ("0xC8", "cp1250")):
            with self.subTest(driver=driver):
                name = f"CP{driver[2:]}.DBF"
                write_csv(self.path("pl.csv"), ["KEY", "TITLE"],
                          [[str(i), t] for i, t in enumerate(POLISH)])
                tool("create", self.path(name), "--fields", "KEY:C:10,TITLE:C:40", "--tag",
                     "KEY=KEY", "--ldid", driver, "--from", self.path("pl.csv"))
                read = dbfread.DBF(self.path(name))
                self.assertEqual(read.encoding, codec)
                self.assertEqual([r["TITLE"] for r in read], POLISH)
                theirs = dbf.Table(self.path(name))
                theirs.open(dbf.READ_ONLY)
                try:
                    self.assertEqual([r.title.rstrip() for r in theirs], POLISH)
                finally:
                    theirs.close()

    def test_tables_they_write_are_read_by_us(self):
        rows = [("03", "1999", "14", "Café society in Zürich", "Café", "19990314", "March"),
                ("01", "2000", "02", "Europe’s “smallest” railway – 10 €", "Railway", "20000102",
                 "January"),
                ("07", "2001", "40", "To be deleted", "", "20010740", "Jul/Aug"),
                ("11", "2002", "05", "  Leading blanks stay", "Øresund", "20021105", "November")]
        made = dbf.Table(self.path("THEIRS"), ARTICLE_DBF_SPEC, dbf_type="db3", codepage=0x57)
        made.open(dbf.READ_WRITE)
        for row in rows:
            made.append(row)
        dbf.delete(made[2])
        made.close()
        ours = dump(self.path("THEIRS.dbf"))
        # python3-dbf drops leading blanks when it stores text; Perl below keeps them.
        self.assertEqual([(int(r["recno"]),) + tuple(r[n] for n in NAMES) for r in ours],
                         [(n + 1,) + tuple(v.lstrip() for v in row)
                          for n, row in enumerate(rows) if n != 2])

        made = dbf.Table(self.path("PL"), "KEY C(10); TITLE C(40)", dbf_type="db3", codepage=0x64)
        made.open(dbf.READ_WRITE)
        for i, title in enumerate(POLISH):
            made.append((str(i), title))
        made.close()
        self.assertEqual([r["TITLE"] for r in dump(self.path("PL.dbf"))], POLISH)

        with open(self.path("rows.tsv"), "wb") as f:
            for row in rows:
                f.write("\t".join(row).encode("cp1252") + b"\n")
        subprocess.run(["perl", "-e", PERL_CREATE, self.path("PERL"), self.path("rows.tsv"),
                        *(f"{n}:{w}" for n, w in ARTICLE_FIELDS)], check=True)
        self.assertEqual([tuple(r[n] for n in NAMES) for r in dump(self.path("PERL.dbf"))], rows)

        # Without an index there is nothing to disagree; our append is read back by dbfread.
        self.assertIn("no production index", tool("check", self.path("THEIRS.dbf")))
        tool("append", self.path("THEIRS.dbf"), "TITLE=Added by us: Ærø", "KEY=20250101")
        last = list(dbfread.DBF(self.path("THEIRS.dbf")))[-1]
        self.assertEqual((last["TITLE"], last["KEY"]), ("Added by us: Ærø", "20250101"))

    def fixture_cases(self):
        """(folder, DBF name, MDX name, tag, live records in tag order) for every fixture tag."""
        cases = []
        tdbf = os.path.join(FIXTURES, "tdbf")
        with open(os.path.join(tdbf, "expected-order.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or " live:" not in line:
                    continue
                head, numbers = line.split(":", 1)
                mdx, tag, _ = head.split()
                cases.append((tdbf, mdx[:-4] + ".DBF", mdx, tag, [int(n) for n in numbers.split()]))
        external = os.path.join(FIXTURES, "external")
        with open(os.path.join(external, "expected-tag-order.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                head, numbers = line.split(":", 1)
                mdx, tag = head.split()
                folder = os.path.join(external, os.path.dirname(mdx))
                stem = os.path.splitext(os.path.basename(mdx))[0].lower()
                table = next(n for n in os.listdir(folder)
                             if n.lower() == stem + ".dbf")
                deleted = deleted_records(os.path.join(folder, table))
                cases.append((folder, table, os.path.basename(mdx), tag,
                              [int(n) for n in numbers.split() if int(n) not in deleted]))
        return cases

    def test_fixtures_dump_in_their_tags_order_with_their_values(self):
        cases = self.fixture_cases()
        self.assertGreaterEqual(len(cases), 16)
        for folder, table, mdx, tag, expected in cases:
            with self.subTest(table=table, tag=tag):
                extra = [n for n in os.listdir(folder) if n.lower().endswith(".dbt")
                         and n.lower().startswith(table.lower()[:-4])]
                copy_table(folder, [table, mdx, *extra], self.dir)
                self.assertEqual(tool_order(self.path(table), tag), expected)

        tdbf = os.path.join(FIXTURES, "tdbf")
        for decoded in sorted(os.listdir(os.path.join(tdbf, "decoded"))):
            name = decoded[:-4] + ".DBF"
            with self.subTest(values=name):
                with open(os.path.join(tdbf, "decoded", decoded), encoding="utf-8", newline="") as f:
                    theirs = [r for r in csv.DictReader(f) if r.pop("deleted") == ""]
                shutil.copyfile(os.path.join(tdbf, name), self.path(name))
                ours = dump(self.path(name))
                # Field names as the engine reports them (upper case); numbers without padding.
                self.assertEqual(ours, [{k if k == "recno" else k.upper():
                                         v.strip() if k == "NUM" else v for k, v in r.items()}
                                        for r in theirs])

        disco = os.path.join(FIXTURES, "external", "tdbf-demo", "disco.DBF")
        with self.subTest(values="disco.DBF"):
            shutil.copyfile(disco, self.path("disco.DBF"))
            text = [f.name for f in dbfread.DBF(disco).fields if f.type == "C"]
            theirs = [{n: r[n] for n in text} for r in dbfread.DBF(disco, encoding="cp1252")]
            self.assertEqual([{n: r[n] for n in text} for r in dump(self.path("disco.DBF"))], theirs)

    def test_edits_on_fixture_copies_stay_readable_by_perl(self):
        tdbf = os.path.join(FIXTURES, "tdbf")
        disco = os.path.join(FIXTURES, "external", "tdbf-demo")
        tables = [
            (tdbf, "RAZADADE.DBF", "RAZADADE.MDX", ["KEY"], [
                ("append", "MO=01", "YEAR=1995", "PAGE=01", "KEY=19950101", "TITLE=First of all"),
                ("append", "MO=02", "YEAR=2001", "PAGE=02", "KEY=20010202", "TITLE=A fourth twin"),
                ("append", "MO=12", "YEAR=2030", "PAGE=99", "KEY=20301299", "TITLE=Last: Tromsø"),
                ("set", "249", "KEY=20300101", "TITLE=Moved to the end"),
                ("set", "177", "TITLE=Title only, key kept"),
                ("delete", "234"),
            ]),
            (tdbf, "MULTITAG.DBF", "MULTITAG.MDX", ["KEY", "TITLEUP", "YMP", "KEYDESC", "UKEY"], [
                ("append", "MO=03", "YEAR=1999", "PAGE=15", "KEY=19990315", "TITLE=café again"),
                ("append", "MO=01", "YEAR=2020", "PAGE=01", "KEY=20200101", "TITLE=Ñandú"),
                ("set", "10", "MO=06", "YEAR=2010", "PAGE=10", "KEY=20100610", "TITLE=No longer blank"),
                ("delete", "33"),
            ]),
            (tdbf, "NUMDATE.DBF", "NUMDATE.MDX", ["NUM", "NUMDESC", "ISSUEDS"], [
                ("append", "KEY=N99", "TITLE=added", "NUM=-5", "ISSUED=20200101"),
                ("set", "20", "NUM=42"),
                ("delete", "6"),
            ]),
            (disco, "disco.DBF", "disco.mdx", ["AUTHOR"], [
                ("append", "AUTHOR=AAA first", "TITLE=x", "YEAR=99", "PRICE=1.5", "IN_STOCK=T"),
                ("append", "AUTHOR=zzz last", "TITLE=y", "LAST_SELL=20240229"),
                ("set", "915", "AUTHOR=Moved Along"),
                ("delete", "1311"),
            ]),
        ]
        for folder, table, mdx, tags, edits in tables:
            with self.subTest(table=table):
                copy_table(folder, [table, mdx], self.dir)
                before = len(list(dbfread.DBF(self.path(table), encoding="cp1252")))
                for command, *args in edits:
                    tool(command, self.path(table), *args)
                self.assertIn("the index agrees with the data", tool("check", self.path(table)))
                self.assertPerlReadsOurOrder(table, mdx, tags)
                appended = sum(1 for e in edits if e[0] == "append")
                deleted = sum(1 for e in edits if e[0] == "delete")
                after = list(dbfread.DBF(self.path(table), encoding="cp1252"))
                self.assertEqual(len(after), before + appended - deleted)

    def test_two_processes_append_without_losing_a_row(self):
        table = self.path("TWO.DBF")
        tool("create", table, "--fields", ARTICLE_SPEC, "--tag", "Key=KEY", "--tag",
             "Title=UPPER(SUBSTR(TITLE,1,40))", "--ldid", "0x57")
        # Interleaved keys, so both writers insert into the same leaves. Each row is a change
        # of its own, taking and releasing the table's locks.
        for w in "AB":
            write_csv(self.path(f"{w}.csv"), ["KEY", "TITLE"],
                      [[f"{i:04d}{w}", f"writer {w} row {i}"] for i in range(1, 1001)])
        writers = [subprocess.Popen([TOOL, "append", table, "--from", self.path(f"{w}.csv")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                   for w in "AB"]
        try:
            for w in writers:
                _, err = w.communicate(timeout=800)
                self.assertEqual(w.returncode, 0, err.decode("utf-8", "replace"))
        finally:
            for w in writers:
                if w.poll() is None:
                    w.kill()
                    w.communicate()

        rows = dump(table, "Key")
        self.assertEqual(len(rows), 2000)
        self.assertEqual([r["KEY"] for r in rows],
                         sorted(f"{i:04d}{w}" for i in range(1, 1001) for w in "AB"))
        self.assertIn("the index agrees with the data", tool("check", table))
        self.assertPerlReadsOurOrder("TWO.DBF", "TWO.MDX", ["KEY", "TITLE"])

if __name__ == "__main__":
    TOOL, FIXTURES, SOURCE = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)

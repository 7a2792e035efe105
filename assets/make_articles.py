#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes articles.csv, the demo archive of the Corvane: invented articles of an invented
periodical, 1996 to 2025. Seeded, so every run writes the same file. The build turns the CSV
into RAZADADE.DBF/.MDX with corvane-dbf; run this script only to change the demo content:

    /usr/bin/python3 assets/make_articles.py > assets/articles.csv
"""
import csv
import random
import sys

SEED = 19960301

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]

# Invented people: first and last names that are combined at random.
FIRST = ["Maëlle", "Józef", "Inês", "Søren", "Lucía", "Théo", "Ångela", "Björn", "Noémie",
         "Aurelio", "Hedda", "Corentin", "Dagný", "Elif", "Ottilie", "Raúl", "Brannoc", "Tove",
         "Ysolde", "Kasimir", "Mirela", "Fenwick", "Oona", "Ilse"]
LAST = ["Vordane", "Tirrel", "Quenneville", "Haskebro", "Marrow", "Oyelaran", "Duquesnoy",
        "Lindqvæst", "Pellegrue", "Stroud-Amberley", "Caldefort", "Nørrehave", "Brisquet",
        "Ferreira-Lomm", "Ashgrove", "Kettleby", "Villanès", "Moorcraft", "Ebbesholt", "Garonde"]

PLACES = ["Zürich", "Besançon", "Århus", "Tromsø", "Málaga", "Göteborg", "Kraków", "Córdoba",
          "Nîmes", "Lübeck", "São Tomé", "Ålesund", "Orléans", "Genève", "Bruges", "Porto",
          "the Corvane valley", "Corvane Bay", "the north coast", "the old harbour", "Trieste",
          "Reykjavík", "Sevilla", "Šibenik"]

TOPICS = ["bee keeping", "tax reform", "the syntax of old charters", "tidal mills",
          "lighthouse keepers", "river ferries", "winter markets", "salt marshes",
          "paper making", "the census of 1901", "rural schools", "night trains",
          "bell founding", "migrating cranes", "orchard grafting", "stone bridges",
          "a café society", "dry-stone walls", "weather diaries", "shipwreck salvage",
          "land taxation", "village choirs", "the first telephones", "herring fleets",
          "amateur astronomy", "cork harvesting", "coastal erosion", "glass blowing",
          "forgotten canals", "the crème de la crème of pastry", "piano tuning",
          "the “new” museum", "Europe’s smallest railway", "the 10 € coin"]

TEMPLATES = [
    "{Topic} in {place}",
    "Notes on {topic}",
    "A short history of {topic}",
    "{First} {Last} on {topic}",
    "Letters from {place}",
    "{place}: a walk through {topic}",
    "Why {topic} still matter{s}",
    "The return of {topic} to {place}",
    "In conversation with {First} {Last}",
    "{Topic} – what the archives say",
    "Reading the records of {place}",
    "On {topic}, with photographs by {First} {Last}",
    "Small towns, big ideas: {place}",
    "From the editor’s desk: {topic}",
    "{Topic} and the people of {place}, a report from the field in {year}",
    "{Topic} in {place}: {First} {Last} looks back on {other}, the harbour trade and the long "
    "winter of {year}",
]


def cap(text):
    return text[0].upper() + text[1:]


def title_for(rng, year):
    template = rng.choice(TEMPLATES)
    topic = rng.choice(TOPICS)
    text = template.format(Topic=cap(topic), topic=topic, place=rng.choice(PLACES),
                           First=rng.choice(FIRST), Last=rng.choice(LAST), year=year,
                           other=rng.choice(TOPICS),
                           s="" if topic.endswith("s") else "s")
    if len(text) < 20:
        text += " in " + rng.choice(PLACES)
    if len(text) > 120:  # a title holds at most 120 characters here: end at a clause
        cut = text.rfind(",", 0, 121)
        text = text[:cut if cut > 60 else text.rfind(" ", 0, 121)]
    return cap(text)


def short_title(title):
    if len(title) <= 30:
        return title
    cut = title[:30]
    return cut[:cut.rfind(" ")] if " " in cut else cut


def issue_months(rng):
    """A year's issues: MO and MONTH. July and August make one double issue."""
    count = rng.randint(3, 5)
    months = sorted(rng.sample(range(1, 13), count))
    return [(m, "Jul/Aug" if m in (7, 8) else MONTHS[m - 1]) for m in months
            if m != 8 or 7 not in months]


def main():
    rng = random.Random(SEED)
    rows = []
    for year in range(1996, 2026):
        for mo, month in issue_months(rng):
            if month == "Jul/Aug":
                mo = 7
            pages = sorted(rng.sample(range(2, 65), rng.randint(2, 5)))
            for page in pages:
                title = title_for(rng, year)
                rows.append({"MO": f"{mo:02d}", "YEAR": str(year), "PAGE": f"{page:02d}",
                             "TITLE": title, "SHORTTITLE": short_title(title),
                             "MONTH": month})
    # A few pages carry two articles: the same record key twice.
    for row in rng.sample(rows, 6):
        twin = dict(row)
        twin["TITLE"] = title_for(rng, row["YEAR"])
        twin["SHORTTITLE"] = short_title(twin["TITLE"])
        rows.append(twin)
    # Records were not typed in key order: corrections and late additions sit at the end.
    late = rng.sample(range(len(rows)), 25)
    rows = [r for i, r in enumerate(rows) if i not in late] + [rows[i] for i in late]

    writer = csv.writer(sys.stdout, lineterminator="\r\n")
    writer.writerow(["MO", "YEAR", "PAGE", "TITLE", "SHORTTITLE", "KEY", "MONTH"])
    for r in rows:
        r["TITLE"].encode("cp1252")  # every title must fit the table's code page
        writer.writerow([r["MO"], r["YEAR"], r["PAGE"], r["TITLE"], r["SHORTTITLE"],
                         r["YEAR"] + r["MO"] + r["PAGE"], r["MONTH"]])


if __name__ == "__main__":
    main()

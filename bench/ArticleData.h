// SPDX-License-Identifier: MIT
// The benchmarks' archive: N invented articles made from a fixed seed, written once as a UTF-8
// CSV, as the article table with its production index (made by the table tool from the CSV),
// as two empty results tables and as a SQLite database holding the same rows, and kept in a
// folder of the build tree so that later runs reuse it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A phrase the title search benchmarks look for, with the share of titles it was put into.
struct SearchPhrase
{
    const char *name; // the benchmark argument: common, rare, blank, never
    const char *text; // what the reader types
    double share;     // the part of the titles that carry it (0 for never)
};

// The four phrases: a common word, a rare word, a phrase with a blank, a word that never occurs.
const std::vector<SearchPhrase> &searchPhrases();

// Where one generated archive lies and what making it cost.
struct Dataset
{
    uint64_t rows = 0;
    std::filesystem::path dir;           // holds every file below
    std::filesystem::path csv;           // articles.csv: MO,YEAR,PAGE,TITLE,SHORTTITLE,KEY,MONTH
    std::filesystem::path dbf;           // RAZADADE.DBF (+ RAZADADE.MDX, tag Key on KEY)
    std::filesystem::path results;       // Search.DBF (+ .MDX, tag KEY): the window's results table
    std::filesystem::path layerResults;  // LayerResults.DBF: the table-layer benchmark's
    std::filesystem::path engineResults; // EngineResults.DBF: the engine benchmark's
    std::filesystem::path sqlite; // articles.sqlite: tables articles and results, both with an
                                  // index on key
    double csvSeconds = 0;        // writing the CSV
    double toolSeconds = 0;       // corvane-dbf create --from articles.csv
    double sqliteSeconds = 0; // filling the SQLite database in one transaction, indexes included
    bool reused = false;      // found complete in the cache
};

// The archive of rows articles under cacheRoot/<rows>, made when missing or incomplete. Safe
// against a second process making the same one at the same time. Throws std::runtime_error
// naming what failed.
Dataset prepareDataset(const std::filesystem::path &cacheRoot, uint64_t rows);

// The field list the table tool is given for the article record.
inline constexpr const char *kArticleFields =
    "MO:C:2,YEAR:C:4,PAGE:C:2,TITLE:C:254,SHORTTITLE:C:50,KEY:C:10,MONTH:C:10";

} // namespace bench

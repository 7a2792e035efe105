// SPDX-License-Identifier: MIT
// The benchmark areas. Each registers, for one archive, its benchmarks of ours beside their
// SQLite counterparts, in the order they run.
#pragma once

#include "ArticleData.h"

namespace bench {

// Title search: the memory bound (mapped file, block reads), SQLite's INSERT ... SELECT ... LIKE,
// the engine (find + append, the tag-order walk, the find alone, without syncing), the table layer.
void registerTitleSearchBenchmarks(const Dataset &data, const SearchPhrase &phrase);
// Title search through the search window's Find it handler with the main window's grid open.
void registerSearchWindowBenchmarks(const Dataset &data, const SearchPhrase &phrase);
// Opening the article table and reading the first 40 rows in tag order.
void registerOpenBenchmarks(const Dataset &data);
// One edit that changes a row's key.
void registerEditBenchmarks(const Dataset &data);
// The update's check that a downloaded index agrees with its table, beside storing both files.
void registerUpdateCheckBenchmarks(const Dataset &data);

} // namespace bench

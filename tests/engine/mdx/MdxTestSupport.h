// SPDX-License-Identifier: MIT
// Helpers for the index tests: a table read whole into memory (layout and record images), an
// index opened over an in-memory copy of a file, and the record orders the fixtures list.
#pragma once

#include "mdx/MdxFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mdxtest {

struct Table
{
    engine::DbfLayout layout;
    std::vector<std::vector<uint8_t>> records; // record images, record number = index + 1
};

// Reads a DBF's header, field descriptors and every record.
Table readTable(const std::string &path);

// A source handing out every record of table (deleted ones too), in record-number order.
engine::MdxFile::RecordSource sourceOf(const Table &table);

// Opens an index over an in-memory copy of the file at path (the fixture stays untouched).
std::unique_ptr<engine::MdxFile> openCopy(const std::string &path, const engine::DbfLayout &layout);

// The record numbers of a tag in order, from the walk.
std::vector<uint32_t> walkAll(engine::MdxFile &index, size_t tag);

// "<file> <tag> <reader>:" lines of a fixture order list, keyed by "<file> <tag> <reader>".
std::map<std::string, std::vector<uint32_t>> readOrders(const std::string &path);

// A layout of the seven article fields (MO 2, YEAR 4, PAGE 2, TITLE 254, SHORTTITLE 50, KEY 10,
// MONTH 10) with the given base name and language driver.
engine::DbfLayout articleLayout(const std::string &baseName, uint8_t languageDriver = 0x57);
// An article record image for that layout.
std::vector<uint8_t> articleRecord(const std::string &key, const std::string &title = "");

} // namespace mdxtest

// SPDX-License-Identifier: MIT
// Test support: a temporary folder removed with everything in it when the object dies, and small
// file helpers. Each test makes its own, so tests leave nothing behind and never share files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    // path()/name
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A GoogleTest fixture that owns a TempDir named tmp.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
};

std::vector<uint8_t> readFile(const std::string &path);
// n bytes of a pattern that differs with seed (seed + 7 i), as a file's recognisable content.
std::vector<uint8_t> patternBytes(size_t n, uint8_t seed);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
// Copies a file, leaving the copy writable whatever the original's permissions.
void copyFile(const std::string &from, const std::string &to);
// The fixtures the build assembles (cmake/TestFixtures.cmake): tdbf/ holds the tables made by
// Free Pascal's TDbf and python3-dbf, external/ the files of other software.
std::string fixturesDir();

} // namespace testsupport

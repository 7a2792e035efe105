// SPDX-License-Identifier: MIT
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

// Gives tests a private temporary folder and helpers that read, write and copy whole files as byte
// vectors. mkdtemp puts the unique name into the pattern string, which then becomes the path. The
// destructor first gives the owner full permissions on the contents and then deletes them, while
// the helpers throw when a file cannot be opened.
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Files a test made read-only must not keep the folder alive.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_path, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The iterator visits what is inside the folder but not the folder itself, whose own write
    // permission is needed to remove its entries.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> patternBytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    // The cast keeps the low eight bits, so the pattern wraps: seed 250 gives 250, 1, 8.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void copyFile(const std::string &from, const std::string &to)
{
    writeFile(to, readFile(from));
}

std::string fixturesDir()
{
    return CORVANE_FIXTURE_DIR;
}

} // namespace testsupport

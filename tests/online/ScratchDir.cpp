// SPDX-License-Identifier: MIT
#include "online/ScratchDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace onlinetest {

// Gives a test a uniquely named folder under the system's temporary directory and deletes it with
// the object, with helpers that read and write whole files as raw bytes.
ScratchDir::ScratchDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-online-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in pattern itself, so the path can be taken
    // from it only afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do; the code is then ignored.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> ScratchDir::entries() const
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(m_path))
        names.push_back(entry.path().filename().string());
    // A directory is read in no fixed order, so tests can compare the list only once it is sorted.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed write to light before the function returns.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace onlinetest

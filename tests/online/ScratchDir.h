// SPDX-License-Identifier: MIT
// A fresh temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>
#include <vector>

namespace onlinetest {

class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // The names in the folder, sorted, hidden ones included.
    std::vector<std::string> entries() const;

private:
    std::string m_path;
};

// Whole-file helpers; they throw std::runtime_error when the file cannot be read or written.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

} // namespace onlinetest

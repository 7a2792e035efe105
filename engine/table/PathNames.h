// SPDX-License-Identifier: MIT
// The parts of a table's path that the table and the install of a new pair name files by: the
// file name, its folder and the name without its extension.
#pragma once

#include <string>

namespace engine {

// The file name without its folder.
inline std::string fileNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part of path with its slash ("" for a bare name).
inline std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file name without its extension (the text from its last dot).
inline std::string stemOf(const std::string &name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace engine

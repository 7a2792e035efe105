// SPDX-License-Identifier: MIT
// The title search's pattern and its folding, written once for the engine's scan, the search
// window and the table tool: the letters a to z are turned into A to Z (no other byte changes, so
// accented letters match only themselves), and a pattern is its text folded so with every byte of
// code 32 or less cut from both ends. Header only, on bytes of the program's ANSI text, so that
// the layers which see only the engine's interface use it too.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// c with a to z turned into A to Z.
constexpr char upperAToZ(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The search pattern of ANSI text (possibly empty; an empty pattern matches nothing).
inline std::string titlePattern(std::string_view ansiText)
{
    auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0;
    size_t end = ansiText.size();
    while (begin < end && trimmed(ansiText[begin]))
        ++begin;
    while (end > begin && trimmed(ansiText[end - 1]))
        --end;
    std::string pattern(ansiText.substr(begin, end - begin));
    for (char &c : pattern)
        c = upperAToZ(c);
    return pattern;
}

} // namespace corvane

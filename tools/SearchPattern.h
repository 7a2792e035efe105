// SPDX-License-Identifier: MIT
// The title search's pattern (corvane/title_pattern.h, shared with the search window). The search
// text is taken in Windows-1252, the program's code page; the letters a to z are turned into A to
// Z (no other character changes), then every character of code 32 or less is cut from both
// ends; characters inside stay as they are, blanks included. The engine then finds the titles
// that contain the pattern, a to z compared without regard to case, every other byte exactly, so
// accented letters match only themselves.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// The pattern of Windows-1252 search text (possibly empty; an empty pattern matches nothing).
std::string searchPattern(std::string_view ansiText);

// The pattern of UTF-8 search text given for table. Throws ToolError SearchInvalidUtf8 or
// SearchUnrepresentable (a character Windows-1252 lacks can stand in no title).
std::string searchPatternFromUtf8(std::string_view utf8Text, const std::string &table);

} // namespace tools

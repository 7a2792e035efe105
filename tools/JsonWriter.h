// SPDX-License-Identifier: MIT
// JSON text (RFC 8259) for the tool's --format json: strings escaped from UTF-8, and a check
// whether a field's text is a JSON number as it stands.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Appends utf8 to out as a JSON string: in double quotes, with ", \ and the control characters
// escaped; every other character as it is (the text is valid UTF-8).
void appendJsonString(std::string &out, std::string_view utf8);

// True when text is a number in JSON's own grammar (-12.5, 0, 317; not 007, .5, 1e3 or "").
bool isJsonNumber(std::string_view text);

} // namespace tools

// SPDX-License-Identifier: MIT
// JSON strings and the JSON number check (see JsonWriter.h).
#include "JsonWriter.h"

namespace tools {

// Appends quoted JSON strings to a caller's buffer and tests whether a text can stand unquoted as
// a number. The functions share no state; the string one works byte by byte, so multi-byte UTF-8
// sequences pass through unchanged.
void appendJsonString(std::string &out, std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

bool isJsonNumber(std::string_view text)
{
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    const size_t whole = i;
    const size_t wholeDigits = digits();
    // A leading zero must stand alone: 0.5 passes, 007 fails.
    if (wholeDigits == 0 || (wholeDigits > 1 && text[whole] == '0'))
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0)
            return false;
    }
    // Unread characters, such as e3 in 1e3, make the text fail.
    return i == text.size();
}

} // namespace tools

// SPDX-License-Identifier: MIT
// Filling in the places of a message text, written once for the message tables of the engine, the
// table layer and the table tool: each "%s" takes the next argument, in order. Header only, so
// that the layers which see only the engine's interface use it too.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace corvane {

// text with each "%s" replaced by the next of args (a range of strings or string views). A place
// past the last argument is left empty; an argument past the last place is dropped.
template <typename Args> std::string fillPlaces(std::string_view text, const Args &args)
{
    std::string out;
    auto arg = std::begin(args);
    const auto last = std::end(args);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            if (arg != last) {
                out += std::string_view(*arg);
                ++arg;
            }
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// How many "%s" places text has.
constexpr size_t placeCount(std::string_view text) noexcept
{
    size_t count = 0;
    for (size_t at = text.find("%s"); at != std::string_view::npos; at = text.find("%s", at + 2))
        ++count;
    return count;
}

} // namespace corvane

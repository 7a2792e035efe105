// SPDX-License-Identifier: MIT
// UPPER() and LOWER() of index-key expressions, byte by byte in a table's own code page: a
// letter changes case when its partner exists in the same code page (so cp1252 'e acute' becomes
// 'E acute', while German sharp s, which has no one-character capital, stays).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine {

struct CasePair
{
    char32_t from; // a Unicode character
    char32_t to;   // its one-character upper- or lower-case partner
};

// Generated tables (CaseTables.cpp), sorted by `from`.
extern const CasePair kUpperPairs[];
extern const size_t kUpperPairCount;
extern const CasePair kLowerPairs[];
extern const size_t kLowerPairCount;

class CaseMap
{
public:
    // The map of a language driver's code page. A driver whose code page the engine lacks maps
    // only the ASCII letters, since its other bytes may be parts of multi-byte characters.
    static const CaseMap &forDriver(uint8_t languageDriver);

    uint8_t upper(uint8_t byte) const { return m_upper[byte]; }
    uint8_t lower(uint8_t byte) const { return m_lower[byte]; }

private:
    explicit CaseMap(uint8_t languageDriver);

    std::array<uint8_t, 256> m_upper{};
    std::array<uint8_t, 256> m_lower{};
};

} // namespace engine

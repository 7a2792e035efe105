// SPDX-License-Identifier: MIT
// UPPER() and LOWER() of index-key expressions, byte by byte in a table's own code page.
#include "expr/CaseMap.h"

#include "codepage/CodePage.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace engine {

namespace {

// Builds an upper-case and a lower-case table of 256 bytes for a language driver and hands out the
// same object at later requests. The constructor sends bytes from 0x80 up through Unicode: byte to
// character, character to its case partner by binary search, partner back to a byte. forDriver()
// creates a map on first use under a mutex and keeps it in a static array, so the reference it
// returns stays valid until static destruction.
char32_t partner(const CasePair *pairs, size_t count, char32_t ch)
{
    const CasePair *end = pairs + count;
    const CasePair *it =
        std::lower_bound(pairs, end, ch, [](const CasePair &p, char32_t c) { return p.from < c; });
    return it != end && it->from == ch ? it->to : ch;
}

} // namespace

CaseMap::CaseMap(uint8_t languageDriver)
{
    const CodePage &page = CodePage::forDriver(languageDriver);
    for (int b = 0; b < 256; ++b) {
        m_upper[b] = m_lower[b] = static_cast<uint8_t>(b);
        if (b >= 'a' && b <= 'z')
            m_upper[b] = static_cast<uint8_t>(b - 'a' + 'A');
        if (b >= 'A' && b <= 'Z')
            m_lower[b] = static_cast<uint8_t>(b - 'A' + 'a');
        if (b < 0x80 || !page.supported())
            continue;
        const char32_t ch = page.toUnicode(static_cast<uint8_t>(b));
        // fromUnicode() yields nothing when the page has no byte for the partner; the entry then
        // keeps the identity value set above.
        if (auto up = page.fromUnicode(partner(kUpperPairs, kUpperPairCount, ch)))
            m_upper[b] = *up;
        if (auto low = page.fromUnicode(partner(kLowerPairs, kLowerPairCount, ch)))
            m_lower[b] = *low;
    }
}

const CaseMap &CaseMap::forDriver(uint8_t languageDriver)
{
    static std::mutex mutex;
    static std::array<std::unique_ptr<CaseMap>, 256> maps;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<CaseMap> &map = maps[languageDriver];
    if (!map)
        map.reset(new CaseMap(languageDriver));
    return *map;
}

} // namespace engine

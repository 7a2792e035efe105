// SPDX-License-Identifier: MIT
// Conversions of text between a table's code page and the program's Windows-1252, and the
// language-driver table's lookups.
#include "codepage/CodePage.h"

#include "codepage/CodePageTables.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace engine {

namespace {

// Language driver -> code page. dBase/BDE drivers and FoxPro code-page marks share the byte;
// 0 marks a driver whose code page the engine does not carry (multi-byte or rare pages).
struct DriverEntry {
    uint8_t driver;
    uint16_t codePage;
};

// Searched from the top by numberOfDriver, so the order is free but a driver byte listed twice
// would use its first entry. A page number that kCodePageTables lacks ends up as unsupported, just
// as 0 does.
constexpr DriverEntry kDrivers[] = {
    {0x00, 1252}, // no driver recorded: the program's own ANSI text
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x09, 437},  {0x0A, 850},
    {0x0B, 437},  {0x0C, 850},  {0x0D, 437},  {0x0E, 850},  {0x0F, 437},   {0x10, 850},  {0x11, 437},
    {0x12, 850},  {0x13, 0},    {0x14, 850},  {0x15, 437},  {0x16, 850},   {0x17, 865},  {0x18, 437},
    {0x19, 437},  {0x1A, 850},  {0x1B, 437},  {0x1C, 863},  {0x1D, 850},   {0x1F, 852},  {0x20, 0},
    {0x22, 852},  {0x23, 852},  {0x24, 860},  {0x25, 850},  {0x26, 866},   {0x37, 850},  {0x40, 852},
    {0x4D, 0},    {0x4E, 0},    {0x4F, 0},    {0x50, 874},  {0x56, 0},     {0x57, 1252}, {0x58, 1252},
    {0x59, 1252}, {0x5E, 437},  {0x5F, 437},  {0x60, 850},  {0x61, 1252},  {0x62, 1252}, {0x64, 852},
    {0x65, 866},  {0x66, 865},  {0x67, 861},  {0x68, 0},    {0x69, 0},     {0x6A, 737},  {0x6B, 857},
    {0x6C, 863},  {0x78, 0},    {0x79, 0},    {0x7A, 0},    {0x7B, 0},     {0x7C, 874},  {0x7D, 1255},
    {0x7E, 1256}, {0x85, 862},  {0x86, 737},  {0x87, 852},  {0x88, 857},   {0x96, 10007}, {0x97, 10029},
    {0x98, 10006}, {0x9B, 1250}, {0x9C, 850}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253},
    {0xCC, 1257},
};

// The result points at the characters of bytes 0x80-0xFF, so index 0 is byte 0x80. The entry for
// 1252 must exist: Registry and the CodePage constructor index its table without testing for
// nullptr.
const char32_t *highOf(uint16_t number)
{
    for (size_t i = 0; i < kCodePageTableCount; ++i)
        if (kCodePageTables[i].number == number)
            return kCodePageTables[i].high;
    return nullptr;
}

// Owns every CodePage handed out by forDriver and byNumber. The unsupported page is kept outside
// the map, so a look-up by its number 0 does not find it there.
struct Registry {
    std::map<uint16_t, std::unique_ptr<CodePage>> pages;
    std::unique_ptr<CodePage> unsupported;

    Registry()
    {
        for (size_t i = 0; i < kCodePageTableCount; ++i)
            pages.emplace(kCodePageTables[i].number,
                          std::make_unique<CodePage>(kCodePageTables[i].number, kCodePageTables[i].high, true));
        // Bytes of an unknown code page pass through as Windows-1252.
        unsupported = std::make_unique<CodePage>(0, highOf(1252), false);
    }
};

const Registry &registry()
{
    // Built at the first call, once, even when threads race for it. The CodePage constructor runs
    // inside this initialization, so it must use highOf and never call registry() itself.
    static const Registry r;
    return r;
}

} // namespace

// The array behind high needs 128 entries and is only read here, not kept. The steps have an
// order: m_toUnicode must be complete before the ANSI tables are derived, because fromUnicode
// searches it.
CodePage::CodePage(uint16_t number, const char32_t *high, bool supported)
    : m_number(number), m_supported(supported), m_identity(false)
{
    for (int b = 0; b < 0x80; ++b)
        m_toUnicode[b] = static_cast<char32_t>(b);
    for (int b = 0x80; b < 0x100; ++b)
        m_toUnicode[b] = high[b - 0x80];

    // Windows-1252's own table, to compose the byte tables to and from ANSI.
    const char32_t *ansiHigh = highOf(1252);
    // Gives the Windows-1252 byte of a character, or -1. For example, byte 0x82 of code page 437
    // is U+00E9, which Windows-1252 holds at 0xE9, so m_toAnsi[0x82] becomes 0xE9.
    auto ansiOf = [ansiHigh](char32_t ch) -> int {
        if (ch < 0x80)
            return static_cast<int>(ch);
        for (int b = 0; b < 0x80; ++b)
            if (ansiHigh[b] == ch)
                return b + 0x80;
        return -1;
    };
    // Assumed true until one byte maps elsewhere; a missing character (-1) clears it too, as b is
    // never negative. The unsupported page uses the 1252 table as well, so isAnsi() says nothing
    // about supported().
    m_identity = true;
    for (int b = 0; b < 0x100; ++b) {
        const int a = ansiOf(m_toUnicode[b]);
        m_toAnsi[b] = static_cast<uint8_t>(a < 0 ? '?' : a);
        if (a != b)
            m_identity = false;
    }
    // The reverse table is built from the ANSI side, not by inverting m_toAnsi: there several
    // stored bytes may share '?', and an inversion would turn a real '?' into one of them.
    for (int a = 0; a < 0x100; ++a) {
        const char32_t ch = a < 0x80 ? static_cast<char32_t>(a) : ansiHigh[a - 0x80];
        const std::optional<uint8_t> stored = fromUnicode(ch);
        m_fromAnsiOk[a] = stored.has_value();
        // The 0 for a missing character is only a filler, and byte 0 is also a valid result, so
        // m_fromAnsiOk has to be asked first.
        m_fromAnsi[a] = stored.value_or(0);
        m_everyAnsiByte = m_everyAnsiByte && stored.has_value();
    }
}

// Goes from driver to number to page. The reference stays valid for the life of the registry, so
// callers may keep it.
const CodePage &CodePage::forDriver(uint8_t languageDriver)
{
    // Asked at every change of a table: one look-up per driver byte, made once.
    static const std::array<const CodePage *, 256> byDriver = [] {
        std::array<const CodePage *, 256> pages{};
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
        // never end.
        for (int driver = 0; driver < 256; ++driver) {
            const CodePage *page = byNumber(numberOfDriver(static_cast<uint8_t>(driver)));
            // Every slot gets a page, which is why the final dereference needs no null check.
            pages[static_cast<size_t>(driver)] = page ? page : registry().unsupported.get();
        }
        return pages;
    }();
    return *byDriver[languageDriver];
}

// The registry keeps ownership; the caller must not delete the page.
const CodePage *CodePage::byNumber(uint16_t number)
{
    const auto &pages = registry().pages;
    auto it = pages.find(number);
    return it == pages.end() ? nullptr : it->second.get();
}

// A driver listed with 0 (0x13) and one not listed at all (0x05) give the same answer, 0; driver
// 0x26 gives 866.
uint16_t CodePage::numberOfDriver(uint8_t languageDriver)
{
    for (const DriverEntry &e : kDrivers)
        if (e.driver == languageDriver)
            return e.codePage;
    return 0;
}

// Only the upper half is searched, since bytes below 0x80 equal their Unicode values in every
// page. If a page held a character twice, the lowest byte would win.
std::optional<uint8_t> CodePage::fromUnicode(char32_t ch) const noexcept
{
    if (ch < 0x80)
        return static_cast<uint8_t>(ch);
    for (int b = 0x80; b < 0x100; ++b)
        if (m_toUnicode[b] == ch)
            return static_cast<uint8_t>(b);
    return std::nullopt;
}

std::string CodePage::toAnsi(std::string_view stored) const
{
    // One byte always becomes one byte, so the length is known beforehand and NUL bytes pass
    // through like others.
    std::string out(stored.size(), '\0');
    // The cast to uint8_t matters where char is signed: byte 0x82 would otherwise be a negative
    // index.
    for (size_t i = 0; i < stored.size(); ++i)
        out[i] = static_cast<char>(m_toAnsi[static_cast<uint8_t>(stored[i])]);
    return out;
}

// On failure stored holds the converted start followed by NULs, so it must not be used. The text
// in ansi must not lie inside stored, which is overwritten before the first byte is read.
bool CodePage::fromAnsi(std::string_view ansi, std::string &stored, size_t *badIndex) const
{
    stored.assign(ansi.size(), '\0');
    for (size_t i = 0; i < ansi.size(); ++i) {
        const uint8_t a = static_cast<uint8_t>(ansi[i]);
        if (!m_fromAnsiOk[a]) {
            if (badIndex)
                *badIndex = i;
            return false;
        }
        stored[i] = static_cast<char>(m_fromAnsi[a]);
    }
    return true;
}

// Each continuation byte carries six bits. U+20AC takes the three-byte form: 0xE0 | 2, 0x80 | 0x02
// and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(std::string &out, char32_t ch)
{
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

std::string CodePage::toUtf8(std::string_view stored) const
{
    // Written through a pointer into room for the longest form (four bytes a character), then
    // cut to what was written: one allocation, no check of the room per byte.
    std::string out(stored.size() * 4, '\0');
    char *p = out.data();
    for (char c : stored) {
        // The branches below must agree with appendUtf8. U+00E9, for instance, becomes 0xC0 | 3
        // and 0x80 | 0x29, that is C3 A9.
        const char32_t ch = m_toUnicode[static_cast<uint8_t>(c)];
        if (ch < 0x80) {
            *p++ = static_cast<char>(ch);
        } else if (ch < 0x800) {
            *p++ = static_cast<char>(0xC0 | (ch >> 6));
            *p++ = static_cast<char>(0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (ch >> 12));
            *p++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (ch >> 18));
            *p++ = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

// Decodes strictly, one character at a time, and stops at the first problem; stored then keeps the
// characters converted so far. It is cleared first, so utf8 must not view it.
bool CodePage::fromUtf8(std::string_view utf8, std::string &stored, char32_t *bad) const
{
    stored.clear();
    // A character takes at least one UTF-8 byte and gives exactly one stored byte, so this room
    // always suffices.
    stored.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const uint8_t lead = static_cast<uint8_t>(utf8[i]);
        char32_t ch;
        size_t len;
        if (lead < 0x80) {
            ch = lead;
            len = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            ch = lead & 0x1F;
            len = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            ch = lead & 0x0F;
            len = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            ch = lead & 0x07;
            len = 4;
        } else {
            // The lead is a stray continuation byte (0x80-0xBF) or 0xF8-0xFF, which starts no
            // character.
            if (bad)
                *bad = 0xFFFD;
            return false;
        }
        // Must come before the continuation loop, which would otherwise read past the end of a
        // text cut inside a character.
        if (i + len > utf8.size()) {
            if (bad)
                *bad = 0xFFFD;
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const uint8_t cont = static_cast<uint8_t>(utf8[i + k]);
            if ((cont & 0xC0) != 0x80) {
                if (bad)
                    *bad = 0xFFFD;
                return false;
            }
            // For C3 A9, ch starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
            ch = (ch << 6) | (cont & 0x3F);
        }
        // The smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused, so each character has only one accepted spelling.
        const char32_t minimum = len == 1 ? 0 : len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (ch < minimum || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
            if (bad)
                *bad = 0xFFFD;
            return false;
        }
        // The sequence is valid from here on, so a failure reports the real character instead of
        // the U+FFFD marker.
        const std::optional<uint8_t> b = fromUnicode(ch);
        if (!b) {
            if (bad)
                *bad = ch;
            return false;
        }
        stored += static_cast<char>(*b);
        i += len;
    }
    return true;
}

} // namespace engine

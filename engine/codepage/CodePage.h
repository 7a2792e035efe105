// SPDX-License-Identifier: MIT
// Language drivers and code pages. A table's language driver (DBF header byte 29) names the code
// page its text is stored in; the program's own text is Windows-1252 ("ANSI"). CodePage converts
// single bytes and strings between the two, and to and from UTF-8 for the table tool.
//
// Unknown drivers. A driver whose code page the engine does not carry (multi-byte Asian pages,
// Kamenicky, Mazovia, unassigned values) gives an unsupported CodePage: reads pass the bytes
// through as if they were Windows-1252, and every change to such a table is refused
// (CVE_E_UNSUPPORTED), because text written in a guessed code page would be silently wrong.
// Driver 0x00 ("no driver recorded") is taken as Windows-1252, as the program writes it.
//
// Unrepresentable characters. On reading, a stored character that Windows-1252 lacks (for
// example the Polish l-stroke of code page 852) reads as '?'. On writing, a character that the
// table's code page lacks is refused with an error; nothing is substituted. A field that the
// program did not change keeps its stored bytes (Table::fromAnsi), so reading and writing back a
// record never loses such characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class CodePage {
public:
    // The code page of a language driver; an unsupported one for drivers the engine lacks.
    static const CodePage &forDriver(uint8_t languageDriver);
    // The code page by number (437, 850, 852, 1250, 1251, 1252, ...), or nullptr.
    static const CodePage *byNumber(uint16_t number);
    // The code page number a driver implies (0 when none is known).
    static uint16_t numberOfDriver(uint8_t languageDriver);

    uint16_t number() const noexcept { return m_number; }
    bool supported() const noexcept { return m_supported; }
    // True when the code page is Windows-1252 itself (conversion to ANSI is the identity).
    bool isAnsi() const noexcept { return m_identity; }
    // Whether every byte of the program's text has a byte in this code page.
    bool takesEveryAnsiByte() const noexcept { return m_everyAnsiByte; }

    // The Unicode character of a stored byte. Bytes a code page leaves undefined map to U+0080 +
    // (byte - 0x80) as Windows does, so they survive a round trip.
    char32_t toUnicode(uint8_t byte) const noexcept { return m_toUnicode[byte]; }
    // The stored byte of a Unicode character, or nothing when the code page lacks it.
    std::optional<uint8_t> fromUnicode(char32_t ch) const noexcept;

    // Stored byte -> Windows-1252 byte ('?' when Windows-1252 lacks the character).
    uint8_t toAnsi(uint8_t byte) const noexcept { return m_toAnsi[byte]; }
    // Windows-1252 byte -> stored byte, or nothing when the code page lacks the character.
    std::optional<uint8_t> fromAnsi(uint8_t ansi) const noexcept
    {
        if (!m_fromAnsiOk[ansi])
            return std::nullopt;
        return m_fromAnsi[ansi];
    }

    std::string toAnsi(std::string_view stored) const;
    // Converts ANSI text; on a character the code page lacks returns false and sets *badIndex.
    bool fromAnsi(std::string_view ansi, std::string &stored, size_t *badIndex = nullptr) const;
    std::string toUtf8(std::string_view stored) const;
    // Converts UTF-8 text; false on invalid UTF-8 or a character the code page lacks, with the
    // offending character in *bad (U+FFFD for invalid UTF-8).
    bool fromUtf8(std::string_view utf8, std::string &stored, char32_t *bad = nullptr) const;

    // Built from the Unicode characters of bytes 0x80-0xFF (CodePageTables.h).
    CodePage(uint16_t number, const char32_t *high, bool supported);

private:
    uint16_t m_number;
    bool m_supported;
    bool m_identity;
    bool m_everyAnsiByte = true;
    std::array<char32_t, 256> m_toUnicode{};
    std::array<uint8_t, 256> m_toAnsi{};
    std::array<uint8_t, 256> m_fromAnsi{};
    std::array<bool, 256> m_fromAnsiOk{};
};

// Encodes one Unicode character as UTF-8 onto out.
void appendUtf8(std::string &out, char32_t ch);

} // namespace engine

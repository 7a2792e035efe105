// SPDX-License-Identifier: MIT
// Record text: a field's bytes to and from ANSI and UTF-8 text, and whole images to and from
// ANSI (see RecordText.h).
#include "table/RecordText.h"

#include "EngineError.h"
#include "dbf/DbfFormat.h"

#include <cstring>
#include <optional>
#include <vector>

namespace engine::record {

namespace {

// Moves record fields between their stored bytes and ANSI or UTF-8 text, with the CodePage doing
// the character conversion. Reading a field goes through trimmedField() and then the page; writing
// one cuts and converts the text first and ends in storeBytes(). A character the page cannot
// convert ends in refuseCharacter(), which throws before the destination is written. The
// whole-image functions convert 'C' columns byte for byte, so column offsets hold on both sides.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Four hex digits up to 0xFFFF and six above, with leading zeros: 0xE9 gives U+00E9, 0x1F600 gives
// U+01F600.
std::string codePointName(char32_t ch)
{
    std::string out = "U+";
    const int nibbles = ch > 0xFFFF ? 6 : 4;
    for (int i = nibbles - 1; i >= 0; --i)
        out += kHexDigits[(ch >> (4 * i)) & 15];
    return out;
}

[[noreturn]] void refuseCharacter(const DbfColumn &column, const std::string &character, const std::string &tableName)
{
    EngineError e(Msg::InvalidText);
    e.with(Msg::CtxField, column.name).with(Msg::CtxCharacter, character).with(Msg::CtxTable, tableName);
    throw e;
}

// The copy has no bound of its own, so stored must hold at most column.width bytes. It must not
// point into this field either, as the blanks are written first.
void storeBytes(uint8_t *image, const DbfColumn &column, std::string_view stored)
{
    std::memset(image + column.offset, ' ', column.width);
    std::memcpy(image + column.offset, stored.data(), stored.size());
}

} // namespace

std::string hexByte(uint8_t value)
{
    return {kHexDigits[value >> 4], kHexDigits[value & 15]};
}

// The view points into image and lasts only as long as it. "AB", a NUL, then "CD" gives "AB"; an
// all-blank field gives an empty view; leading blanks stay.
std::string_view trimmedField(const uint8_t *image, const DbfColumn &column)
{
    const char *p = reinterpret_cast<const char *>(image + column.offset);
    size_t n = column.width;
    if (const void *nul = std::memchr(p, 0, n))
        n = static_cast<size_t>(static_cast<const char *>(nul) - p);
    while (n > 0 && p[n - 1] == ' ')
        --n;
    return {p, n};
}

std::string fieldAnsi(const CodePage &page, const uint8_t *image, const DbfColumn &column)
{
    const std::string_view value = trimmedField(image, column);
    if (column.type != 'C')
        return std::string(value);
    return page.toAnsi(value);
}

std::string fieldUtf8(const CodePage &page, const uint8_t *image, const DbfColumn &column)
{
    return page.toUtf8(trimmedField(image, column));
}

void storeAnsi(const CodePage &page, uint8_t *image, const DbfColumn &column, std::string_view ansi,
               const std::string &tableName)
{
    const size_t nul = ansi.find('\0');
    if (nul != std::string_view::npos)
        ansi = ansi.substr(0, nul);
    // Cutting comes before converting, so a character past the width is never looked at and cannot
    // cause a refusal.
    ansi = ansi.substr(0, column.width);
    if (column.type != 'C') {
        storeBytes(image, column, ansi);
        return;
    }
    std::string stored;
    size_t bad = 0;
    if (!page.fromAnsi(ansi, stored, &bad))
        refuseCharacter(column, "0x" + hexByte(static_cast<uint8_t>(ansi[bad])), tableName);
    storeBytes(image, column, stored);
}

void storeUtf8(const CodePage &page, uint8_t *image, const DbfColumn &column, std::string_view utf8,
               const std::string &tableName)
{
    std::string stored;
    char32_t bad = 0;
    if (!page.fromUtf8(utf8, stored, &bad))
        refuseCharacter(column, codePointName(bad), tableName);
    // The cut has to follow the conversion, because the width counts stored bytes and not UTF-8
    // bytes. A character past the width can therefore still be refused here.
    const size_t nul = stored.find('\0');
    if (nul != std::string::npos)
        stored.resize(nul);
    if (stored.size() > column.width)
        stored.resize(column.width);
    storeBytes(image, column, stored);
}

// ansi may be the same buffer as stored, but the two must not partly overlap.
void imageToAnsi(const CodePage &page, const DbfLayout &layout, const uint8_t *stored, uint8_t *ansi)
{
    if (ansi != stored)
        std::memcpy(ansi, stored, layout.recordLength);
    if (page.isAnsi())
        return;
    for (const DbfColumn &c : layout.columns)
        if (c.type == 'C')
            for (uint32_t i = c.offset; i < c.offset + c.width; ++i)
                ansi[i] = page.toAnsi(stored[i]);
}

void imageFromAnsi(const CodePage &page, const DbfLayout &layout, const uint8_t *ansi, uint8_t *stored,
                   const uint8_t *current, const std::string &tableName)
{
    const uint32_t length = layout.recordLength;
    if (!current && page.isAnsi() && page.takesEveryAnsiByte()) {
        // The stored bytes are the program's bytes.
        if (stored != ansi)
            std::memmove(stored, ansi, length);
        return;
    }
    // Converting in a copy leaves stored untouched when a later field is refused, and lets stored
    // be the same buffer as ansi or current.
    std::vector<uint8_t> out(ansi, ansi + length);
    for (const DbfColumn &c : layout.columns) {
        if (c.type != 'C')
            continue;
        if (current) {
            // A field whose text the program left as it read it keeps its stored bytes.
            bool same = true;
            // If two stored bytes read as the same ANSI byte, converting back could pick the other
            // one. One differing byte sends the whole field through conversion.
            for (uint32_t i = c.offset; i < c.offset + c.width && same; ++i)
                same = page.toAnsi(current[i]) == ansi[i];
            if (same) {
                std::memcpy(out.data() + c.offset, current + c.offset, c.width);
                continue;
            }
        }
        for (uint32_t i = c.offset; i < c.offset + c.width; ++i) {
            const std::optional<uint8_t> b = page.fromAnsi(ansi[i]);
            if (!b)
                refuseCharacter(c, "0x" + hexByte(ansi[i]), tableName);
            out[i] = *b;
        }
    }
    std::memcpy(stored, out.data(), length);
}

void padAtNul(const DbfLayout &layout, uint8_t *image)
{
    for (const DbfColumn &c : layout.columns) {
        if (c.type != 'C')
            continue;
        uint8_t *p = image + c.offset;
        // The NUL and everything after it become blanks: width 5 with the NUL at index 2 blanks
        // the last 3 bytes.
        if (void *nul = std::memchr(p, 0, c.width))
            std::memset(nul, ' ', c.width - static_cast<size_t>(static_cast<uint8_t *>(nul) - p));
    }
}

bool storedAsGiven(const CodePage &page, const DbfLayout &layout, const uint8_t *ansi)
{
    if (!page.isAnsi() || !page.takesEveryAnsiByte() || ansi[0] != dbf::kLiveFlag)
        return false;
    // A NUL in a 'C' column rules the image out, since padAtNul() would change it; NULs in other
    // columns do not matter.
    for (const DbfColumn &c : layout.columns)
        if (c.type == 'C' && std::memchr(ansi + c.offset, 0, c.width))
            return false;
    return true;
}

} // namespace engine::record

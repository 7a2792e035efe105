// SPDX-License-Identifier: MIT
// An index-key expression compiled against a table's fields, and its value for a record image
// (the stored bytes, in the table's own code page).
//
// What it evaluates: field names (any case); numbers; strings in '..', ".." or [..]; unary -;
// "+" (strings: concatenation; numbers: sum; date + number); "-" (strings: concatenation with
// the trailing blanks of the left operand moved to the end; numbers: difference; date - number,
// date - date); UPPER, LOWER, TRIM, RTRIM, LTRIM, LEFT, RIGHT, SUBSTR, STR, DTOS, VAL, YEAR,
// MONTH, DAY. Function names may be shortened to four letters, as dBase allows. Lengths and
// positions (LEFT, RIGHT, SUBSTR, STR) must be constant numbers.
//
// Types: C (character, with a fixed width), N (numeric), D (date). Fields of type C, N, F and D
// take part; others (logical, memo, ...) do not. The width of a character result is fixed by the
// expression alone: a field gives its width, "+" and "-" add widths, TRIM keeps the width of its
// argument (its result is blank-padded back to it, as dBase pads trimmed keys), LEFT/RIGHT/SUBSTR
// give their length. A numeric field reads as the number its text holds (blank = 0), a date
// field as its Julian day number (blank stays blank).
#pragma once

#include "dbf/DbfLayout.h"

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

struct KeyValue
{
    char type = 'C';        // 'C', 'N' or 'D'
    std::string text;       // C: the bytes, blank-padded to the expression's width
    long double number = 0; // N
    int64_t julianDay = 0;  // D
    bool blank = false;     // D: a blank date
};

struct ExprCode; // the compiled tree (KeyExpression.cpp)

class KeyExpression
{
public:
    // Compiles text for the records of layout; UPPER and LOWER use the case map of the
    // layout's language driver. Throws EngineError (CVE_E_EXPRESSION): "Cannot evaluate the index
    // expression.", a line saying why (unknown field or function, wrong arguments, syntax, a
    // character key longer than 100 bytes, ...), then "Expression: <text>".
    static KeyExpression compile(const std::string &text, const DbfLayout &layout);

    KeyExpression(KeyExpression &&) noexcept;
    KeyExpression &operator=(KeyExpression &&) noexcept;
    ~KeyExpression();

    const std::string &text() const { return m_text; }
    char type() const { return m_type; }
    // The key width: the result's width for C (1 to 100), 12 for N, 8 for D.
    uint16_t keyLength() const { return m_keyLength; }
    // True when the expression is one field name.
    bool singleField() const { return m_singleField; }

    // The value for a record image (byte 0 the deletion flag, fields at the layout's offsets).
    KeyValue evaluate(const uint8_t *record) const;

private:
    KeyExpression() = default;

    std::string m_text;
    char m_type = 'C';
    uint16_t m_keyLength = 0;
    bool m_singleField = false;
    uint32_t m_fastOffset = 0; // a lone character field: its offset and width
    uint16_t m_fastWidth = 0;
    std::unique_ptr<ExprCode> m_code;
};

// The Julian day number of a (proleptic Gregorian) calendar date: 2000-01-01 is 2451545.
int64_t julianDay(int year, int month, int day);
// The calendar date of a Julian day number.
void civilDate(int64_t julianDay, int &year, int &month, int &day);
// Reads a dBase date field (8 bytes "YYYYMMDD"); false when it is blank or not a valid date.
bool parseDbfDate(const uint8_t *bytes, int64_t &julian);

} // namespace engine

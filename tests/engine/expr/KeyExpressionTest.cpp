// SPDX-License-Identifier: MIT
// Index-key expressions: what key each expression gives for a record, its type and length, and
// the exact error for expressions the evaluator cannot handle.
#include "expr/KeyExpression.h"
#include "EngineError.h"
#include "mdx/MdxKey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using engine::DbfLayout;
using engine::EngineError;
using engine::KeyExpression;

namespace {

// NAME C10, CITY C8, NUM N6, PRICE N7.2, ISSUED D8, FLAG L1, NOTE M10.
DbfLayout layout(uint8_t driver = 0x57)
{
    DbfLayout l;
    l.baseName = "PEOPLE";
    l.languageDriver = driver;
    const struct
    {
        const char *name;
        char type;
        uint8_t width, decimals;
    } fields[] = {{"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0},   {"NUM", 'N', 6, 0},
                  {"PRICE", 'N', 7, 2}, {"ISSUED", 'D', 8, 0}, {"FLAG", 'L', 1, 0},
                  {"NOTE", 'M', 10, 0}};
    // Byte 0 of a record is the deletion flag, so NAME starts at 1, CITY at 11 and NUM at 19.
    uint32_t offset = 1;
    for (const auto &f : fields) {
        l.columns.push_back({f.name, f.type, f.width, f.decimals, offset});
        offset += f.width;
    }
    // After the loop the offset is one past the last field: 1 for the flag plus 50 bytes of fields
    // gives a record length of 51.
    l.recordLength = offset;
    return l;
}

// A record image: each value blank-padded to its field (numbers right-aligned as dBase stores
// them).
std::vector<uint8_t> record(const std::string &name, const std::string &city,
                            const std::string &num, const std::string &price,
                            const std::string &issued)
{
    const DbfLayout l = layout();
    std::vector<uint8_t> r(l.recordLength, ' ');
    // Writes a value over the blanks, at the left or right edge of its field: "317" in NUM starts
    // at 19 + 6 - 3 = 22. The value must not be wider than the field, and an empty one leaves the
    // field blank.
    auto put = [&](size_t field, const std::string &value, bool right) {
        const auto &c = l.columns[field];
        const size_t start = c.offset + (right ? c.width - value.size() : 0);
        std::copy(value.begin(), value.end(), r.begin() + static_cast<ptrdiff_t>(start));
    };
    // The numbers are positions in the field list of layout(), so reordering that list means
    // changing them too; FLAG and NOTE stay blank.
    put(0, name, false);
    put(1, city, false);
    put(2, num, true);
    put(3, price, true);
    put(4, issued, false);
    return r;
}

// Keys can hold zero and unprintable bytes, so they are compared as text such as "37 11". Reading
// the bytes as unsigned char keeps those from 0x80 up from becoming negative indexes into digits.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes the whole path from text to stored key: compile against the layout, evaluate on the
// record, then encode to the length fixed at compile time. The layout passed must place the fields
// where the record has them.
std::string key(const std::string &expression, const std::vector<uint8_t> &rec,
                const DbfLayout &l = layout())
{
    const KeyExpression e = KeyExpression::compile(expression, l);
    return engine::mdx::encodeKey(e.evaluate(rec.data()), e.keyLength());
}

// Gives the expected date key, the day number as an 8-byte double with its lowest byte first.
// Shifting the bits out makes the order independent of the machine: 2451604 gives 00 00 00 00 4A
// B4 42 41.
std::string dateKeyHex(double julian)
{
    uint64_t bits;
    std::memcpy(&bits, &julian, sizeof bits);
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>(bits >> (8 * i));
    return hex(bytes);
}

} // namespace

TEST(KeyExpressionTest, CharacterExpressionsGiveBlankPaddedKeysOfTheExpressionsWidth)
{
    const std::vector<uint8_t> smith = record("Smith", "Paris", "317", "12.50", "20000229");
    // This record covers the blank cases: an empty number reads as 0 and an empty date as eight
    // blanks, while CITY has leading blanks for LTRIM to remove.
    const std::vector<uint8_t> rome = record("Jo", "  Rome", "", "", "");
    struct Case
    {
        const char *expression;
        const std::vector<uint8_t> *rec;
        const char *key;
    };
    // Trimming shortens the value but not the key: TRIM(NAME)+CITY has 5 + 8 = 13 characters,
    // padded to the full 10 + 8 = 18. Minus moves the left side's trailing blanks to the end, so
    // in NAME-CITY+'X' the X follows 3 + 5 = 8 blanks. STR gives asterisks when the whole part
    // does not fit, yet gives up decimals first: 12.50 in width 4 becomes 12.5.
    const Case cases[] = {
        {"NAME", &smith, "Smith     "},
        {"name", &smith, "Smith     "},
        {"UPPER(NAME)", &smith, "SMITH     "},
        {"lower(Name)", &smith, "smith     "},
        {"NAME+CITY", &smith, "Smith     Paris   "},
        {"TRIM(NAME)+CITY", &smith, "SmithParis        "},
        {"TRIM(NAME)+CITY+'X'", &smith, "SmithParis   X     "},
        {"NAME-CITY+'X'", &smith, "SmithParis        X"},
        {"RTRIM(NAME)+\"/\"", &smith, "Smith/     "},
        {"LTRIM(CITY)+'|'", &rome, "Rome  |  "},
        {"LEFT(NAME,3)", &smith, "Smi"},
        {"RIGHT(NAME,3)", &smith, "   "},
        {"RIGHT(TRIM(NAME),3)", &smith, "ith"},
        {"SUBSTR(NAME,2,3)", &smith, "mit"},
        {"SUBS(NAME,2,3)", &smith, "mit"},
        {"SUBSTR(NAME,4)", &smith, "th     "},
        {"SUBSTR(TRIM(NAME),4)+'.'", &smith, "th.     "},
        {"STR(NUM)", &smith, "       317"},
        {"STR(NUM,5)", &smith, "  317"},
        {"STR(NUM,2)", &smith, "**"},
        {"STR(PRICE,8,2)", &smith, "   12.50"},
        {"STR(PRICE,4,2)", &smith, "12.5"},
        {"STR(-1.5,4)", &smith, "  -2"},
        {"STR(NUM,6)+NAME", &smith, "   317Smith     "},
        {"STR(NUM)", &rome, "         0"},
        {"DTOS(ISSUED)", &smith, "20000229"},
        {"DTOS(ISSUED+1)", &smith, "20000301"},
        {"DTOS(ISSUED)", &rome, "        "},
        {"'AB'+NAME", &smith, "ABSmith     "},
        {"[x]+LEFT(CITY,2)", &smith, "xPa"},
        {"STR(YEAR(ISSUED),4)+STR(MONTH(ISSUED),2)+STR(DAY(ISSUED),2)", &smith, "2000 229"},
        {"STR(VAL(' 42abc'),3)", &smith, " 42"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        const KeyExpression e = KeyExpression::compile(c.expression, layout());
        EXPECT_EQ(e.type(), 'C');
        // The length is known before any record is evaluated, which is what lets keys of one
        // expression all have the same size.
        EXPECT_EQ(e.keyLength(), std::string(c.key).size());
        EXPECT_EQ(key(c.expression, *c.rec), c.key);
    }
}

TEST(KeyExpressionTest, NumericAndDateExpressionsGiveTheirKeyEncodings)
{
    const std::vector<uint8_t> smith = record("Smith", "Paris", "317", "12.50", "20000229");
    const std::vector<uint8_t> blank = record("", "", "", "", "");
    struct Case
    {
        const char *expression;
        const std::vector<uint8_t> *rec;
        char type;
        std::string hex;
    };
    // In the numeric rows the first byte is hex 34 plus the count of digits before the decimal
    // point, and the digits follow the second byte, two to a byte: 317 has 37 in front and 31 70
    // after. A minus sign sets the high bit of the second byte, turning 11 into 91. A blank date
    // becomes 1e100, which sorts after every real day number. Subtracting two dates gives a
    // number, so the last row has type N.
    const Case cases[] = {
        {"NUM", &smith, 'N', "37 11 31 70 00 00 00 00 00 00 00 00"},
        {"-NUM", &smith, 'N', "37 91 31 70 00 00 00 00 00 00 00 00"},
        {"NUM+683", &smith, 'N', "38 09 10 00 00 00 00 00 00 00 00 00"},
        {"NUM-317", &smith, 'N', "34 01 00 00 00 00 00 00 00 00 00 00"},
        {"PRICE", &smith, 'N', "36 11 12 50 00 00 00 00 00 00 00 00"},
        {"NUM", &blank, 'N', "34 01 00 00 00 00 00 00 00 00 00 00"},
        {"VAL(CITY)", &smith, 'N', "34 01 00 00 00 00 00 00 00 00 00 00"},
        {"YEAR(ISSUED)", &smith, 'N', "38 09 20 00 00 00 00 00 00 00 00 00"},
        {"ISSUED", &smith, 'D', dateKeyHex(2451604)},
        {"ISSUED+1", &smith, 'D', dateKeyHex(2451605)},
        {"ISSUED", &blank, 'D', dateKeyHex(1e100)},
        {"ISSUED-(ISSUED-10)", &smith, 'N', "36 09 10 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        const KeyExpression e = KeyExpression::compile(c.expression, layout());
        EXPECT_EQ(e.type(), c.type);
        // Only types N and D occur in this table, so whatever is not a 12-byte number must be an
        // 8-byte date.
        EXPECT_EQ(e.keyLength(), c.type == 'N' ? 12 : 8);
        EXPECT_EQ(hex(key(c.expression, *c.rec)), c.hex);
    }
}

TEST(KeyExpressionTest, UpperAndLowerFollowTheTablesCodePage)
{
    struct Case
    {
        const char *name;
        uint8_t driver;
        uint8_t lower;
        uint8_t upper;
    };
    // The pairs show that no fixed distance between cases would do: in 1252, E9 and C9 are 0x20
    // apart, but FF pairs with 9F, and in 437 the byte 82 pairs with 90.
    const Case cases[] = {
        {"cp1252 e acute", 0x57, 0xE9, 0xC9},     {"cp1252 s caron", 0x57, 0x9A, 0x8A},
        {"cp1252 y diaeresis", 0x57, 0xFF, 0x9F}, {"cp437 e acute", 0x1B, 0x82, 0x90},
        {"cp852 l stroke", 0x64, 0x88, 0x9D},     {"cp1250 l stroke", 0xC8, 0xB3, 0xA3},
        {"cp866 be", 0x26, 0xA1, 0x81},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rec(layout(c.driver).recordLength, ' ');
        // Byte 1 is the first character of NAME, after the deletion flag. The plain letter beside
        // it checks that ASCII is still converted in each code page.
        rec[1] = c.lower;
        rec[2] = 'a';
        // The layout is passed with its driver because the default one would apply 0x57 to every
        // row. The expected string is in parentheses since the macro would otherwise split its
        // braces at the comma.
        EXPECT_EQ(key("LEFT(UPPER(NAME),2)", rec, layout(c.driver)),
                  (std::string{char(c.upper), 'A'}));
        rec[1] = c.upper;
        rec[2] = 'A';
        EXPECT_EQ(key("LEFT(LOWER(NAME),2)", rec, layout(c.driver)),
                  (std::string{char(c.lower), 'a'}));
    }
    // Letters without a one-letter capital in the code page stay as they are (German sharp s).
    std::vector<uint8_t> rec(layout().recordLength, ' ');
    rec[1] = 0xDF;
    EXPECT_EQ(key("LEFT(UPPER(NAME),1)", rec), "\xDF");
}

TEST(KeyExpressionTest, ExpressionsBeyondTheEvaluatorFailNamingTheExpression)
{
    struct Case
    {
        const char *expression;
        const char *why;
    };
    // Positions count from 1, and an expression that ends too early is reported one past its end:
    // NAME+ has 5 characters and fails at 6. An unclosed string is reported at its opening quote
    // instead. Lengths inside LEFT and SUBSTR must be constants, as the key length is settled
    // without a record; a start of 0 gets the same message. Eleven times NAME is 110 bytes, over
    // the limit of 100.
    const Case cases[] = {
        {"FOO(NAME)", "Unknown function FOO."},
        {"NAMEX", "Unknown field NAMEX."},
        {"NAME+", "Syntax error at character 6."},
        {"NAME*2", "Syntax error at character 5."},
        {"'abc", "Syntax error at character 1."},
        {"(NAME", "Syntax error at character 6."},
        {"UPPER(NUM)", "Wrong type of argument to UPPER."},
        {"NAME+NUM", "Wrong type of argument to +."},
        {"SUBSTR(NAME)", "Wrong number of arguments to SUBSTR."},
        {"LEFT(NAME,NUM)", "LEFT needs a constant number."},
        {"SUBSTR(NAME,0,2)", "SUBSTR needs a constant number."},
        {"FLAG", "Field FLAG cannot be part of an index key."},
        {"NOTE", "Field NOTE cannot be part of an index key."},
        {"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME",
         "The key is longer than 100 bytes."},
        {"LEFT(NAME,0)", "The key is empty."},
        {"-(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((NUM))))))))))))))))))))"
         ")))))))"
         ")))))))))))))))))))))))))))))))))))))))",
         "Syntax error at character 66."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            // No record is involved, so each of these errors must come from compiling alone. A
            // return without an exception reaches the failure on the next line.
            KeyExpression::compile(c.expression, layout());
            ADD_FAILURE() << "compiled";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.code(), CVE_E_EXPRESSION);
            // The words are compared whole, in three lines: the fixed lead, the reason and the
            // expression exactly as it was written.
            EXPECT_EQ(e.words(), std::string("Cannot evaluate the index expression.\n") + c.why +
                                     "\nExpression: " + c.expression);
        }
    }
}

TEST(KeyExpressionTest, JulianDaysAndDbaseDates)
{
    struct Case
    {
        const char *text;
        bool valid;
        int64_t julian;
    };
    // The valid days check each other: 29 February 2000 is 31 + 28 = 59 days after 1 January, and
    // 2451545 + 59 = 2451604. The refused ones are a 29 February in a common year, a month 13, a
    // blank date and a letter among the digits.
    const Case cases[] = {
        {"20000101", true, 2451545}, {"20000229", true, 2451604}, {"19991231", true, 2451544},
        {"15821015", true, 2299161}, {"20991231", true, 2488069}, {"20010229", false, 0},
        {"19001301", false, 0},      {"        ", false, 0},      {"2000010A", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int64_t julian = 0;
        EXPECT_EQ(engine::parseDbfDate(reinterpret_cast<const uint8_t *>(c.text), julian), c.valid);
        // For a refused date only the return value matters; what julian then holds is not checked.
        if (!c.valid)
            continue;
        EXPECT_EQ(julian, c.julian);
        int y, m, d;
        // Turning the day number back into a date catches an error that a single direction could
        // hide.
        engine::civilDate(julian, y, m, d);
        char back[16];
        // The zero padding is needed for the comparison: month 1 must come back as 01 to match the
        // eight-character text.
        std::snprintf(back, sizeof back, "%04d%02d%02d", y, m, d);
        EXPECT_EQ(std::string(back), c.text);
    }
}

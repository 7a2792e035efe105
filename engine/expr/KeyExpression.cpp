// SPDX-License-Identifier: MIT
// Compiles an index-key expression against a table's fields and evaluates it for a record image.
#include "expr/KeyExpression.h"

#include "expr/CaseMap.h"
#include "expr/ExprParser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace engine {

namespace {

// Turns an expression text into a tree of ExprCode nodes once, then runs that tree for record
// images. KeyExpression::compile() parses the text, Compiler checks types and argument counts and
// works out static widths, and the type and width of the root fix the key length. evaluate()
// copies a plain character field directly and otherwise calls ExprCode::run(), which recurses
// through the operands. Types are settled at compile time, so run() does not check them again.
// Dates travel as Julian day numbers, with a blank flag for bytes that form no valid date.
constexpr uint32_t kMaxWidth = 65535; // bound on intermediate character widths
constexpr uint16_t kMaxKeyWidth = 100;
constexpr int kMaxStrLength = 100;

// The operations run() carries out. Overloaded operators are already resolved here: "+" has become
// Concat, AddN or AddDateN according to its operands.
enum class Op {
    Literal,
    FieldC,
    FieldN,
    FieldD,
    Upper,
    Lower,
    Trim,
    LTrim,
    Left,
    Right,
    Substr,
    Str,
    Dtos,
    Val,
    Year,
    Month,
    Day,
    Negate,
    Concat,
    ConcatMove,
    AddN,
    SubN,
    AddDateN,
    SubDateN,
    SubDates,
};

// The functions as written in an expression. TRIM and RTRIM are separate here, but both compile to
// Op::Trim.
enum class FunctionId {
    Upper,
    Lower,
    Trim,
    RTrim,
    LTrim,
    Left,
    Right,
    Substr,
    Str,
    Dtos,
    Val,
    Year,
    Month,
    Day
};

struct FunctionInfo
{
    const char *name;
    FunctionId id;
    // At least 1 in each row of kFunctions; Compiler::call() depends on it when it compiles
    // args[0] right after the count check.
    size_t minArgs;
    size_t maxArgs;
};

constexpr FunctionInfo kFunctions[] = {
    {"UPPER", FunctionId::Upper, 1, 1}, {"LOWER", FunctionId::Lower, 1, 1},
    {"TRIM", FunctionId::Trim, 1, 1},   {"RTRIM", FunctionId::RTrim, 1, 1},
    {"LTRIM", FunctionId::LTrim, 1, 1}, {"LEFT", FunctionId::Left, 2, 2},
    {"RIGHT", FunctionId::Right, 2, 2}, {"SUBSTR", FunctionId::Substr, 2, 3},
    {"STR", FunctionId::Str, 1, 3},     {"DTOS", FunctionId::Dtos, 1, 1},
    {"VAL", FunctionId::Val, 1, 1},     {"YEAR", FunctionId::Year, 1, 1},
    {"MONTH", FunctionId::Month, 1, 1}, {"DAY", FunctionId::Day, 1, 1},
};

// dBase accepts a function name shortened to its first four letters or more.
const FunctionInfo *findFunction(const std::string &name)
{
    // Exact names come first: STR, VAL and DAY have fewer than four letters and can match only
    // here.
    for (const FunctionInfo &f : kFunctions)
        if (name == f.name)
            return &f;
    if (name.size() < 4)
        return nullptr;
    // A shortening that fits two functions counts as unknown. SUBS finds SUBSTR; LEFTS finds
    // nothing, since the comparison needs the whole of the given name.
    const FunctionInfo *found = nullptr;
    for (const FunctionInfo &f : kFunctions) {
        if (std::string_view(f.name).substr(0, name.size()) == name) {
            if (found)
                return nullptr;
            found = &f;
        }
    }
    return found;
}

std::string rtrim(std::string s)
{
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ')
        --end;
    s.resize(end);
    return s;
}

// The number at the start of text as VAL() reads it: blanks, a sign, digits, a point, digits.
long double readNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string digits;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        digits += text[i++];
    bool point = false;
    bool any = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        digits += c;
        ++i;
    }
    // Text without a digit, such as blanks or "-.", reads as 0, so an empty numeric field gives
    // the same number as a stored zero.
    if (!any)
        return 0;
    // Only the characters accepted above reach strtold(), which keeps out other forms it knows,
    // such as exponents: "1E5" reads as 1.
    return std::strtold(digits.c_str(), nullptr);
}

// STR(): the number rounded to dec decimals (half away from zero), right-aligned in len
// characters; fewer decimals when they do not fit, asterisks when the integer part does not.
std::string formatStr(long double value, int len, int dec)
{
    if (!std::isfinite(value))
        return std::string(static_cast<size_t>(len), '*');
    // Starts with dec decimals and drops one each time round until the text fits. STR(123.456, 6,
    // 3) first gives "123.456", seven characters, then with d = 2 "123.46", which fits.
    for (int d = dec; d >= 0; --d) {
        const long double scaled = std::roundl(std::fabs(value) * std::pow(10.0L, d));
        // Below this limit the number has at most 30 digits, so it fits the buffer.
        if (scaled >= 1e30L)
            break;
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.0Lf", scaled);
        std::string body = digits;
        if (d > 0) {
            // Zeros in front make sure that a digit stands before the point: 0.05 with d = 2
            // scales to "5", becomes "005" and then "0.05".
            if (body.size() <= static_cast<size_t>(d))
                body.insert(0, static_cast<size_t>(d) + 1 - body.size(), '0');
            body.insert(body.size() - static_cast<size_t>(d), ".");
        }
        // Testing scaled as well avoids a negative zero: -0.4 with d = 0 gives "0", not "-0".
        if (value < 0 && scaled != 0)
            body.insert(0, "-");
        if (body.size() <= static_cast<size_t>(len))
            return std::string(static_cast<size_t>(len) - body.size(), ' ') + body;
    }
    return std::string(static_cast<size_t>(len), '*');
}

} // namespace

// One node of the compiled tree. Members its op does not use keep their defaults. caseMap is
// borrowed from CaseMap::forDriver() and is not freed with the node.
struct ExprCode
{
    Op op = Op::Literal;
    char type = 'C';
    // For text this is an upper bound on what run() returns: TRIM keeps its argument's width
    // although the result may be shorter. Number and date fields hold their column width here.
    uint32_t width = 0;  // C: the static width
    uint32_t offset = 0; // fields: offset in the record image
    uint32_t a = 0;      // LEFT/RIGHT length; SUBSTR start; STR length
    uint32_t b = 0;      // SUBSTR length (kMaxWidth when absent); STR decimals
    KeyValue literal;
    const CaseMap *caseMap = nullptr;
    std::vector<std::unique_ptr<ExprCode>> args;

    KeyValue run(const uint8_t *record) const;
};

namespace {

// Translates the parse tree from the bottom up: operands are compiled first, and their types and
// widths decide the node above them. The compiler refers to the caller's text and layout and must
// not outlive them; the code it returns refers to neither.
class Compiler
{
public:
    Compiler(const std::string &text, const DbfLayout &layout) : m_text(text), m_layout(layout) {}

    std::unique_ptr<ExprCode> compile(const ExprNode &node)
    {
        auto code = std::make_unique<ExprCode>();
        switch (node.kind) {
        case ExprNode::Kind::Number:
            // For numbers and strings op stays at its default, Op::Literal, and run() returns the
            // literal as it is.
            code->type = 'N';
            code->literal.type = 'N';
            code->literal.number = std::strtold(node.text.c_str(), nullptr);
            return code;
        case ExprNode::Kind::String:
            code->type = 'C';
            code->width = static_cast<uint32_t>(node.text.size());
            code->literal.type = 'C';
            code->literal.text = node.text;
            return code;
        case ExprNode::Kind::Field:
            return field(node, std::move(code));
        case ExprNode::Kind::Call:
            return call(node, std::move(code));
        case ExprNode::Kind::Negate:
            code->args.push_back(compile(*node.args[0]));
            if (code->args[0]->type != 'N')
                fail(Msg::ExprArgumentType, {"-"});
            code->op = Op::Negate;
            code->type = 'N';
            return code;
        case ExprNode::Kind::Add:
        case ExprNode::Kind::Subtract:
            return binary(node, std::move(code));
        }
        fail(Msg::ExprSyntax, {std::to_string(node.position)});
    }

private:
    [[noreturn]] void fail(Msg why, std::initializer_list<std::string_view> args) const
    {
        throwExpressionError(m_text, why, args);
    }

    std::unique_ptr<ExprCode> field(const ExprNode &node, std::unique_ptr<ExprCode> code)
    {
        const DbfColumn *column = m_layout.find(node.text);
        if (!column)
            fail(Msg::ExprUnknownField, {node.text});
        code->offset = column->offset;
        code->width = column->width;
        switch (column->type) {
        case 'C':
            code->op = Op::FieldC;
            code->type = 'C';
            break;
        case 'N':
        case 'F':
            code->op = Op::FieldN;
            code->type = 'N';
            break;
        case 'D':
            // parseDbfDate() takes eight bytes whatever the column says, so another width would
            // make it read beyond the field.
            if (column->width != 8)
                fail(Msg::ExprFieldType, {node.text});
            code->op = Op::FieldD;
            code->type = 'D';
            break;
        default:
            fail(Msg::ExprFieldType, {node.text});
        }
        // Keeps run() inside the record image, since it reads width bytes at offset without a
        // check of its own. The sum is made in 64 bits because a 32-bit one could wrap.
        if (uint64_t(column->offset) + column->width > m_layout.recordLength)
            fail(Msg::ExprFieldType, {node.text});
        return code;
    }

    // A constant whole number for a length or position argument.
    uint32_t constant(const ExprNode &node, const char *function, uint32_t min, uint32_t max)
    {
        auto code = compile(node);
        if (code->type != 'N' || usesFields(*code))
            fail(Msg::ExprConstant, {function});
        // The tree holds no field operation, so run() does not touch the record and nullptr will
        // do. In LEFT(NAME, 2+3) this yields 5.
        const long double v = code->run(nullptr).number;
        // Written as a negated range so that NaN is refused too.
        if (!(v >= min && v <= max))
            fail(Msg::ExprConstant, {function});
        return static_cast<uint32_t>(v);
    }

    // Searches the whole subtree, since a field may lie below other operations, as in
    // VAL(LEFT(CODE, 1)).
    static bool usesFields(const ExprCode &code)
    {
        if (code.op == Op::FieldC || code.op == Op::FieldN || code.op == Op::FieldD)
            return true;
        for (const auto &arg : code.args)
            if (usesFields(*arg))
                return true;
        return false;
    }

    // Finds the function, checks the argument count and compiles the first argument, whose type
    // the cases below then check. Further arguments are lengths or positions: constant() turns
    // them into a and b at compile time, so at run time a function has a single operand.
    std::unique_ptr<ExprCode> call(const ExprNode &node, std::unique_ptr<ExprCode> code)
    {
        const FunctionInfo *f = findFunction(node.text);
        if (!f)
            fail(Msg::ExprUnknownFunction, {node.text});
        if (node.args.size() < f->minArgs || node.args.size() > f->maxArgs)
            fail(Msg::ExprArguments, {f->name});
        auto arg = compile(*node.args[0]);
        auto want = [&](char type) {
            if (arg->type != type)
                fail(Msg::ExprArgumentType, {f->name});
        };
        switch (f->id) {
        case FunctionId::Upper:
        case FunctionId::Lower:
            want('C');
            code->op = f->id == FunctionId::Upper ? Op::Upper : Op::Lower;
            code->type = 'C';
            code->width = arg->width;
            // Looked up once here, because forDriver() takes a lock that run() would otherwise
            // need for each record.
            code->caseMap = &CaseMap::forDriver(m_layout.languageDriver);
            break;
        case FunctionId::Trim:
        case FunctionId::RTrim:
        case FunctionId::LTrim:
            want('C');
            code->op = f->id == FunctionId::LTrim ? Op::LTrim : Op::Trim;
            code->type = 'C';
            code->width = arg->width;
            break;
        case FunctionId::Left:
        case FunctionId::Right:
            want('C');
            code->op = f->id == FunctionId::Left ? Op::Left : Op::Right;
            code->type = 'C';
            code->a = constant(*node.args[1], f->name, 0, kMaxWidth);
            // The result is no wider than the argument: LEFT(NAME, 50) on a 20-byte field has
            // width 20.
            code->width = std::min(code->a, arg->width);
            break;
        case FunctionId::Substr:
            want('C');
            code->op = Op::Substr;
            code->type = 'C';
            code->a = constant(*node.args[1], f->name, 1, kMaxWidth);
            code->b =
                node.args.size() > 2 ? constant(*node.args[2], f->name, 0, kMaxWidth) : kMaxWidth;
            // The first test keeps the unsigned subtraction from wrapping. On an argument of width
            // 6, SUBSTR(X, 3, 5) gives min(5, 6 - 3 + 1) = 4, and a start of 7 gives 0.
            code->width = code->a > arg->width ? 0 : std::min(code->b, arg->width - code->a + 1);
            break;
        case FunctionId::Str:
            want('N');
            code->op = Op::Str;
            code->type = 'C';
            // Without further arguments STR() gives ten characters and no decimals.
            code->a =
                node.args.size() > 1 ? constant(*node.args[1], f->name, 1, kMaxStrLength) : 10;
            code->b = node.args.size() > 2 ? constant(*node.args[2], f->name, 0, kMaxStrLength) : 0;
            code->width = code->a;
            break;
        case FunctionId::Dtos:
            want('D');
            code->op = Op::Dtos;
            code->type = 'C';
            code->width = 8;
            break;
        case FunctionId::Val:
            want('C');
            code->op = Op::Val;
            code->type = 'N';
            break;
        case FunctionId::Year:
        case FunctionId::Month:
        case FunctionId::Day:
            want('D');
            code->op = f->id == FunctionId::Year    ? Op::Year
                       : f->id == FunctionId::Month ? Op::Month
                                                    : Op::Day;
            code->type = 'N';
            break;
        }
        code->args.push_back(std::move(arg));
        return code;
    }

    // Chooses the operation from the types of both operands. Pairs without a meaning, such as text
    // with a number or a date plus a date, end in the last branch.
    std::unique_ptr<ExprCode> binary(const ExprNode &node, std::unique_ptr<ExprCode> code)
    {
        const bool add = node.kind == ExprNode::Kind::Add;
        auto left = compile(*node.args[0]);
        auto right = compile(*node.args[1]);
        const char l = left->type;
        const char r = right->type;
        if (l == 'C' && r == 'C') {
            code->op = add ? Op::Concat : Op::ConcatMove;
            code->type = 'C';
            // The sum holds for both operators, since "-" moves blanks but drops none.
            code->width = left->width + right->width;
            if (code->width > kMaxWidth)
                fail(Msg::ExprTooLong, {});
        } else if (l == 'N' && r == 'N') {
            code->op = add ? Op::AddN : Op::SubN;
            code->type = 'N';
        } else if (l == 'D' && r == 'N') {
            code->op = add ? Op::AddDateN : Op::SubDateN;
            code->type = 'D';
        } else if (add && l == 'N' && r == 'D') {
            code->op = Op::AddDateN;
            code->type = 'D';
            // A number plus a date is turned round, so that AddDateN finds the date in args[0]
            // whichever way it was written.
            std::swap(left, right);
        } else if (!add && l == 'D' && r == 'D') {
            code->op = Op::SubDates;
            code->type = 'N';
        } else {
            fail(Msg::ExprArgumentType, {add ? "+" : "-"});
        }
        code->args.push_back(std::move(left));
        code->args.push_back(std::move(right));
        return code;
    }

    const std::string &m_text;
    const DbfLayout &m_layout;
};

} // namespace

// Computes the node's value for one record image. The first switch returns directly for leaves,
// for Negate and for operations with two operands. What remains has one operand, which is
// evaluated between the two switches and then transformed by the second.
KeyValue ExprCode::run(const uint8_t *record) const
{
    KeyValue v;
    v.type = type;
    switch (op) {
    case Op::Literal:
        return literal;
    case Op::FieldC:
        v.text.assign(reinterpret_cast<const char *>(record + offset), width);
        return v;
    case Op::FieldN:
        v.number =
            readNumber(std::string_view(reinterpret_cast<const char *>(record + offset), width));
        return v;
    case Op::FieldD:
        // Whatever parseDbfDate() refuses counts as blank, not just eight spaces.
        v.blank = !parseDbfDate(record + offset, v.julianDay);
        return v;
    case Op::Negate:
        v.number = -args[0]->run(record).number;
        return v;
    case Op::AddN:
    case Op::SubN: {
        const long double l = args[0]->run(record).number;
        const long double r = args[1]->run(record).number;
        v.number = op == Op::AddN ? l + r : l - r;
        return v;
    }
    case Op::AddDateN:
    case Op::SubDateN: {
        KeyValue date = args[0]->run(record);
        const long double n = std::roundl(args[1]->run(record).number);
        // A blank date stays blank. A count of 1e9 days or more in either direction, or NaN,
        // leaves the date as it is, which also keeps the casts below within int64_t. The count was
        // rounded before, so adding 1.5 moves the date by two days.
        if (date.blank || !(std::fabs(n) < 1e9L))
            return date;
        date.julianDay += op == Op::AddDateN ? static_cast<int64_t>(n) : -static_cast<int64_t>(n);
        return date;
    }
    case Op::SubDates: {
        const KeyValue l = args[0]->run(record);
        const KeyValue r = args[1]->run(record);
        // If either date is blank the difference is 0, the same as for two equal dates.
        v.number = (l.blank || r.blank) ? 0 : static_cast<long double>(l.julianDay - r.julianDay);
        return v;
    }
    case Op::Concat:
        v.text = args[0]->run(record).text + args[1]->run(record).text;
        return v;
    case Op::ConcatMove: {
        // dBase's "-": the left operand's trailing blanks go to the end of the result.
        std::string left = args[0]->run(record).text;
        // rtrim() works on a copy here, because left is needed again on the next line. "AB  " -
        // "CD" counts two blanks and gives "ABCD  ".
        const size_t blanks = left.size() - rtrim(left).size();
        v.text = rtrim(std::move(left)) + args[1]->run(record).text + std::string(blanks, ' ');
        return v;
    }
    default:
        break;
    }

    KeyValue arg = args[0]->run(record);
    switch (op) {
    case Op::Upper:
    case Op::Lower:
        for (char &c : arg.text) {
            const uint8_t b = static_cast<uint8_t>(c);
            c = static_cast<char>(op == Op::Upper ? caseMap->upper(b) : caseMap->lower(b));
        }
        v.text = std::move(arg.text);
        break;
    case Op::Trim:
        v.text = rtrim(std::move(arg.text));
        break;
    case Op::LTrim: {
        // Text made up of blanks finds no start and becomes empty.
        const size_t start = arg.text.find_first_not_of(' ');
        v.text = start == std::string::npos ? std::string() : arg.text.substr(start);
        break;
    }
    case Op::Left:
        v.text = arg.text.substr(0, a);
        break;
    case Op::Right:
        // Measured against the actual text, which after TRIM can be shorter than the static width;
        // a length beyond it returns the whole text.
        v.text = arg.text.size() > a ? arg.text.substr(arg.text.size() - a) : arg.text;
        break;
    case Op::Substr:
        // The start counts from 1. The test is needed because substr() throws when its start lies
        // past the end, which a trimmed argument can bring about even where the static width
        // allowed that start.
        v.text = a > arg.text.size() ? std::string() : arg.text.substr(a - 1, b);
        break;
    case Op::Str:
        v.text = formatStr(arg.number, static_cast<int>(a), static_cast<int>(b));
        break;
    case Op::Dtos:
        // A blank date still yields eight characters, so whatever is joined behind it keeps its
        // place in the key.
        if (arg.blank) {
            v.text.assign(8, ' ');
        } else {
            int y, m, d;
            civilDate(arg.julianDay, y, m, d);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
            v.text.assign(buf, 8);
        }
        break;
    case Op::Val:
        v.number = readNumber(arg.text);
        break;
    case Op::Year:
    case Op::Month:
    case Op::Day:
        if (!arg.blank) {
            int y, m, d;
            civilDate(arg.julianDay, y, m, d);
            v.number = op == Op::Year ? y : op == Op::Month ? m : d;
        }
        break;
    default:
        break;
    }
    return v;
}

// Parses and compiles the text, then fixes the key's type and length. For text the length comes
// from the static width and not from a record, so the character keys of one expression are equally
// long.
KeyExpression KeyExpression::compile(const std::string &text, const DbfLayout &layout)
{
    std::unique_ptr<ExprNode> tree = ExprParser::parse(text);
    KeyExpression expr;
    expr.m_text = text;
    expr.m_code = Compiler(text, layout).compile(*tree);
    expr.m_type = expr.m_code->type;
    expr.m_singleField = tree->kind == ExprNode::Kind::Field;
    switch (expr.m_type) {
    case 'N':
        expr.m_keyLength = 12;
        break;
    case 'D':
        expr.m_keyLength = 8;
        break;
    default:
        // A width of 0, as from LEFT(NAME, 0), leaves nothing to index. The upper limit applies to
        // the final result only; a step inside may be wider, so LEFT() can bring a long
        // concatenation back under it.
        if (expr.m_code->width == 0 || expr.m_code->width > kMaxKeyWidth)
            throwExpressionError(text,
                                 expr.m_code->width == 0 ? Msg::ExprEmptyKey : Msg::ExprTooLong);
        expr.m_keyLength = static_cast<uint16_t>(expr.m_code->width);
        // A plain character field needs no walk through the tree. A non-zero m_fastWidth is the
        // mark evaluate() tests, and width 0 has been refused above.
        if (expr.m_code->op == Op::FieldC) {
            expr.m_fastOffset = expr.m_code->offset;
            expr.m_fastWidth = expr.m_keyLength;
        }
        break;
    }
    return expr;
}

// Defaulted here, where ExprCode is a complete type, since destroying an owned node needs its full
// definition.
KeyExpression::KeyExpression(KeyExpression &&) noexcept = default;
KeyExpression &KeyExpression::operator=(KeyExpression &&) noexcept = default;
KeyExpression::~KeyExpression() = default;

// record must point to a whole record image, deletion flag included, with the layout given to
// compile(): the field offsets were checked against that layout and are not checked again.
KeyValue KeyExpression::evaluate(const uint8_t *record) const
{
    KeyValue v;
    if (m_fastWidth) {
        v.text.assign(reinterpret_cast<const char *>(record + m_fastOffset), m_fastWidth);
        return v;
    }
    v = m_code->run(record);
    // Trimming functions may return less than the static width, so blanks fill the key to its
    // fixed length: TRIM(NAME) on a 20-byte field still gives 20 bytes.
    if (v.type == 'C')
        v.text.resize(m_keyLength, ' ');
    return v;
}

// Counts years from March, so that the leap day comes last and one formula covers the month
// lengths; January and February become months 10 and 11 of the year before. For 2000-01-01, a = 1,
// y = 6799 and m = 10, and 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
int64_t julianDay(int year, int month, int day)
{
    const int64_t a = (14 - month) / 12;
    const int64_t y = int64_t(year) + 4800 - a;
    const int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// The inverse of julianDay(), in integer steps: f makes up for the dropped century leap days, e
// splits into four-year cycles of 1461 days, g is the day within the March-based year, and h
// separates month and day. For 2451545, f = 2452959, g = 306 and h = 1532, which gives day 1,
// month 1 and year 2000.
void civilDate(int64_t jd, int &year, int &month, int &day)
{
    const int64_t f = jd + 1401 + (((4 * jd + 274277) / 146097) * 3) / 4 - 38;
    const int64_t e = 4 * f + 3;
    const int64_t g = (e % 1461) / 4;
    const int64_t h = 5 * g + 2;
    day = static_cast<int>((h % 153) / 5 + 1);
    month = static_cast<int>((h / 153 + 2) % 12 + 1);
    year = static_cast<int>(e / 1461 - 4716 + (12 + 2 - month) / 12);
}

// Reads eight bytes as YYYYMMDD and stops at the first that is not a digit. julian is set only
// when the result is true.
bool parseDbfDate(const uint8_t *bytes, int64_t &julian)
{
    int value[3] = {0, 0, 0};
    const int lengths[3] = {4, 2, 2};
    const uint8_t *p = bytes;
    for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < lengths[part]; ++i, ++p) {
            if (*p < '0' || *p > '9')
                return false;
            value[part] = value[part] * 10 + (*p - '0');
        }
    }
    // February has 29 days here, and the leap test below refuses the 29th in other years: 19000229
    // fails, since 1900 is divisible by 100 but not by 400, while 20000229 passes.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = value[0], month = value[1], day = value[2];
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return false;
    julian = julianDay(year, month, day);
    return true;
}

} // namespace engine

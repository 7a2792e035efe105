// SPDX-License-Identifier: MIT
// Splits an index-key expression into tokens.
#include "expr/ExprLexer.h"

#include "EngineError.h"

namespace engine {

namespace {

// Cuts the expression text into tokens in one pass from left to right, choosing the token's kind
// from its first character. The closing End token lets the parser look at the current token
// without a bounds check. The character tests compare ASCII ranges directly, so the C locale has
// no influence on them.
bool isNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void throwExpressionError(const std::string &expression, Msg why,
                          std::initializer_list<std::string_view> args)
{
    EngineError error(Msg::Expression);
    error.withContext(messageText(why, args));
    error.with(Msg::CtxExpression, expression);
    throw error;
}

std::vector<ExprToken> ExprLexer::tokenize(const std::string &text)
{
    std::vector<ExprToken> tokens;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        ExprToken token;
        token.position = i + 1;
        if (isNameStart(c)) {
            size_t j = i;
            while (j < text.size() && (isNameStart(static_cast<unsigned char>(text[j])) ||
                                       isDigit(static_cast<unsigned char>(text[j]))))
                ++j;
            token.kind = ExprToken::Kind::Name;
            for (size_t k = i; k < j; ++k) {
                char ch = text[k];
                token.text += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
            }
            i = j;
        } else if (isDigit(c) || (c == '.' && i + 1 < text.size() &&
                                  isDigit(static_cast<unsigned char>(text[i + 1])))) {
            size_t j = i;
            // A second point ends the number: "1.2.3" gives the tokens 1.2 and .3, which the
            // parser then refuses, while "5." is taken whole.
            bool point = false;
            while (j < text.size() &&
                   (isDigit(static_cast<unsigned char>(text[j])) || (text[j] == '.' && !point))) {
                point = point || text[j] == '.';
                ++j;
            }
            token.kind = ExprToken::Kind::Number;
            token.text = text.substr(i, j - i);
            i = j;
        } else if (c == '\'' || c == '"' || c == '[') {
            // Only '[' closes with a different character. There is no escape for the delimiter, so
            // 'it''s' gives two strings; text that contains one kind of quote has to be written
            // with another.
            const char close = c == '[' ? ']' : static_cast<char>(c);
            const size_t end = text.find(close, i + 1);
            // The position reported is that of the opening quote, not the end of the text.
            if (end == std::string::npos)
                throwExpressionError(text, Msg::ExprSyntax, {std::to_string(i + 1)});
            token.kind = ExprToken::Kind::String;
            token.text = text.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            switch (c) {
            case '(':
                token.kind = ExprToken::Kind::LeftParen;
                break;
            case ')':
                token.kind = ExprToken::Kind::RightParen;
                break;
            case ',':
                token.kind = ExprToken::Kind::Comma;
                break;
            case '+':
                token.kind = ExprToken::Kind::Plus;
                break;
            case '-':
                token.kind = ExprToken::Kind::Minus;
                break;
            default:
                throwExpressionError(text, Msg::ExprSyntax, {std::to_string(i + 1)});
            }
            ++i;
        }
        tokens.push_back(std::move(token));
    }
    // Its kind is End by default. The position is one past the last character, so a text that
    // stops too early, such as "LEFT(", is reported at character 6.
    ExprToken end;
    end.position = text.size() + 1;
    tokens.push_back(end);
    return tokens;
}

} // namespace engine

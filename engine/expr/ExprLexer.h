// SPDX-License-Identifier: MIT
// Splits an index-key expression into tokens: names, numbers, quoted strings ('..', ".." or
// [..]), parentheses, commas and the operators + and -. Names are upper-cased, since dBase
// compares field and function names without regard to case.
#pragma once

#include "EngineError.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct ExprToken
{
    enum class Kind { Name, Number, String, LeftParen, RightParen, Comma, Plus, Minus, End };
    Kind kind = Kind::End;
    std::string text;    // the name (upper case), the number as written, or the string's value
    size_t position = 0; // 1-based character position in the expression, for messages
};

class ExprLexer
{
public:
    // The tokens of text, ending with an End token. Throws the expression error (below) with
    // "Syntax error at character %s." for a character no token starts with or an unclosed string.
    static std::vector<ExprToken> tokenize(const std::string &text);
};

// Throws EngineError (CVE_E_EXPRESSION): "Cannot evaluate the index expression.", then the line
// of why (an Expr* entry filled with args), then "Expression: <expression>".
[[noreturn]] void throwExpressionError(const std::string &expression, Msg why,
                                       std::initializer_list<std::string_view> args = {});

} // namespace engine

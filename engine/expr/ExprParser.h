// SPDX-License-Identifier: MIT
// Parses an index-key expression into a tree:
//   expression := unary { ("+" | "-") unary }
//   unary      := ("-" | "+") unary | primary
//   primary    := number | string | name [ "(" [ expression { "," expression } ] ")" ]
//               | "(" expression ")"
// A name followed by "(" is a function call, any other name a field. Types are checked later
// (KeyExpression).
#pragma once

#include "expr/ExprLexer.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

struct ExprNode
{
    enum class Kind { Number, String, Field, Call, Negate, Add, Subtract };
    Kind kind = Kind::Number;
    std::string text;    // number as written, string value, field or function name (upper case)
    size_t position = 0; // 1-based character position, for messages
    std::vector<std::unique_ptr<ExprNode>> args; // call arguments, or the operands
};

class ExprParser
{
public:
    // The tree of text. Throws the expression error (ExprLexer.h) with "Syntax error at
    // character %s." on malformed input, including nesting deeper than kMaxDepth.
    static std::unique_ptr<ExprNode> parse(const std::string &text);

    static constexpr int kMaxDepth = 64;
};

} // namespace engine

// SPDX-License-Identifier: MIT
// Parses the tokens of an index-key expression into a tree.
#include "expr/ExprParser.h"

#include "EngineError.h"

namespace engine {

namespace {

using Kind = ExprToken::Kind;

// Turns the token list into a tree by recursive descent: expression() calls unary(), which calls
// primary(), which comes back to expression() for parentheses and call arguments. They share the
// cursor m_next, which moves only through take(). The first token that does not fit ends the parse
// with an error at its position. Depth is passed down by value and grows by one for each sign,
// parenthesis or call argument entered.
class Parser
{
public:
    explicit Parser(const std::string &text) : m_text(text), m_tokens(ExprLexer::tokenize(text)) {}

    std::unique_ptr<ExprNode> parseAll()
    {
        auto node = expression(0);
        // Tokens left over are an error: in "A B" expression() stops at B, and without this test
        // the tree of A alone would be accepted.
        if (peek().kind != Kind::End)
            fail(peek());
        return node;
    }

private:
    const ExprToken &peek() const { return m_tokens[m_next]; }
    // Does not step past the final End token, so peek() stays in range.
    const ExprToken &take() { return m_tokens[m_next < m_tokens.size() - 1 ? m_next++ : m_next]; }

    [[noreturn]] void fail(const ExprToken &at) const
    {
        throwExpressionError(m_text, Msg::ExprSyntax, {std::to_string(at.position)});
    }

    void expect(Kind kind)
    {
        if (peek().kind != kind)
            fail(peek());
        take();
    }

    std::unique_ptr<ExprNode> expression(int depth)
    {
        if (depth > ExprParser::kMaxDepth)
            fail(peek());
        auto left = unary(depth);
        // The loop makes the operators left-associative: "A-B-C" becomes (A-B)-C.
        while (peek().kind == Kind::Plus || peek().kind == Kind::Minus) {
            const ExprToken &op = take();
            auto node = std::make_unique<ExprNode>();
            node->kind = op.kind == Kind::Plus ? ExprNode::Kind::Add : ExprNode::Kind::Subtract;
            node->position = op.position;
            node->args.push_back(std::move(left));
            node->args.push_back(unary(depth));
            left = std::move(node);
        }
        return left;
    }

    std::unique_ptr<ExprNode> unary(int depth)
    {
        if (depth > ExprParser::kMaxDepth)
            fail(peek());
        if (peek().kind == Kind::Plus) {
            take();
            return unary(depth + 1);
        }
        if (peek().kind == Kind::Minus) {
            auto node = std::make_unique<ExprNode>();
            node->kind = ExprNode::Kind::Negate;
            node->position = take().position;
            node->args.push_back(unary(depth + 1));
            return node;
        }
        return primary(depth);
    }

    std::unique_ptr<ExprNode> primary(int depth)
    {
        // The reference stays valid through the recursion below, since m_tokens does not change
        // after construction.
        const ExprToken &token = take();
        auto node = std::make_unique<ExprNode>();
        node->position = token.position;
        node->text = token.text;
        switch (token.kind) {
        case Kind::Number:
            node->kind = ExprNode::Kind::Number;
            return node;
        case Kind::String:
            node->kind = ExprNode::Kind::String;
            return node;
        case Kind::LeftParen: {
            // Parentheses leave no node: "(NAME)" gives the same Field node as NAME, so
            // KeyExpression::compile() still sees a single field.
            auto inner = expression(depth + 1);
            expect(Kind::RightParen);
            return inner;
        }
        case Kind::Name:
            if (peek().kind != Kind::LeftParen) {
                node->kind = ExprNode::Kind::Field;
                return node;
            }
            take();
            node->kind = ExprNode::Kind::Call;
            // An empty argument list is accepted here; Compiler::call() checks the count against
            // the function.
            if (peek().kind != Kind::RightParen) {
                node->args.push_back(expression(depth + 1));
                while (peek().kind == Kind::Comma) {
                    take();
                    node->args.push_back(expression(depth + 1));
                }
            }
            expect(Kind::RightParen);
            return node;
        default:
            fail(token);
        }
    }

    const std::string &m_text;
    std::vector<ExprToken> m_tokens;
    size_t m_next = 0;
};

} // namespace

std::unique_ptr<ExprNode> ExprParser::parse(const std::string &text)
{
    return Parser(text).parseAll();
}

} // namespace engine

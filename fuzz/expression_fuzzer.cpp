// SPDX-License-Identifier: MIT
// Fuzz target: an index key expression and a record. The input's first line is the expression,
// the rest the record image (cut or padded to the record length of FuzzTable.h's table).
// Compiles the expression, evaluates it on the record and encodes the key as an index stores it;
// a key must come out exactly as long as the expression says. Only the engine's own errors may
// come out.
#include "EngineError.h"
#include "FuzzTable.h"
#include "expr/KeyExpression.h"
#include "mdx/MdxKey.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const engine::DbfLayout layout = fuzztable::layout("ARTICLES");
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    const size_t textLength = end ? static_cast<size_t>(end - data) : size;
    const std::string text(reinterpret_cast<const char *>(data), textLength);
    std::vector<uint8_t> record(layout.recordLength, ' ');
    if (end) {
        const size_t rest = size - textLength - 1;
        std::memcpy(record.data(), end + 1, std::min<size_t>(rest, record.size()));
    }
    try {
        const engine::KeyExpression expression = engine::KeyExpression::compile(text, layout);
        const engine::KeyValue value = expression.evaluate(record.data());
        const std::string key = engine::mdx::encodeKey(value, expression.keyLength());
        if (key.size() != expression.keyLength())
            std::abort(); // a key of another length than the tag's would break the index pages
        engine::mdx::describeKey(expression.type(), key, layout.languageDriver);
    } catch (const engine::EngineError &) {
    }
    return 0;
}

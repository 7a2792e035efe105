// SPDX-License-Identifier: MIT
#include "EngineError.h"

#include <algorithm>

namespace engine {

EngineError::EngineError(uint16_t code, std::string message, std::vector<std::string> context)
    : std::runtime_error(std::move(message)), m_code(code), m_context(std::move(context))
{
}

std::string EngineError::words() const
{
    std::string out = what();
    for (const std::string &line : m_context) {
        if (!out.empty())
            out += '\n';
        out += line;
    }
    return out;
}

EngineError &EngineError::withContext(std::string line)
{
    if (line != what() && std::find(m_context.begin(), m_context.end(), line) == m_context.end())
        m_context.push_back(std::move(line));
    return *this;
}

} // namespace engine

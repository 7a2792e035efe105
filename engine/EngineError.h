// SPDX-License-Identifier: MIT
// The engine's exception: a code and the engine's words (message, then context lines). It never
// leaves the library: the C interface turns it into a cve_error.
#pragma once

#include <corvane/engine_api.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class EngineError : public std::runtime_error {
public:
    EngineError(uint16_t code, std::string message, std::vector<std::string> context = {});

    uint16_t code() const noexcept { return m_code; }
    // The message followed by the context lines, '\n'-separated.
    std::string words() const;
    const std::vector<std::string> &context() const noexcept { return m_context; }
    // Adds a context line (such as "Table: NAME.DBF") unless it is already there.
    EngineError &withContext(std::string line);

private:
    uint16_t m_code;
    std::vector<std::string> m_context;
};

} // namespace engine

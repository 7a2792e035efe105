// SPDX-License-Identifier: MIT
// The table layer's two exceptions. what() is exactly the text the user sees, in UTF-8.
// DatabaseError: a failure the table layer detects, "<component name>: <text>".
// EngineError: a failure the engine reports, composed from the engine's words, no prefix.
#pragma once

#include "TableMessages.h"

#include <corvane/engine_api.h>

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace data {

class DatabaseError : public std::runtime_error
{
public:
    // "<componentName>: <text>" by the format "%s: %s"; text alone when componentName is empty.
    DatabaseError(const QString &componentName, const std::string &text);
};

class EngineError : public std::runtime_error
{
public:
    EngineError(uint16_t code, const std::string &message);

    // The engine's failure as the user sees it: the lines of err.words (split at '\n', empty
    // lines and lines already given left out) joined with "\r\n"; "BDE error $XXXX" when the
    // engine gave no words. Words that are not UTF-8 are read as Windows-1252.
    static EngineError fromEngine(const cve_error &err);

    // "An error occurred while attempting to initialize the Borland Database Engine
    // (error $XXXX)": the engine could not be loaded or started.
    static EngineError startFailure(uint16_t code);

    uint16_t code() const noexcept { return m_code; }

private:
    uint16_t m_code;
};

} // namespace data

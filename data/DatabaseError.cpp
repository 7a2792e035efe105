// SPDX-License-Identifier: MIT
// The table layer's two exceptions, and an engine failure's words composed into a message.
#include "DatabaseError.h"

#include "Ansi.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstring>
#include <string_view>
#include <vector>

namespace data {

namespace {

// Composes the text first, because std::runtime_error takes it at construction. DatabaseError puts
// the component name before its text, while EngineError keeps a code beside a finished message.
// fromEngine reduces the engine's words to distinct lines and turns them into UTF-8, or falls back
// on the code when no line is left.
std::string prefixed(const QString &componentName, const std::string &text)
{
    if (componentName.isEmpty())
        return text;
    const QByteArray name = componentName.toUtf8();
    return formatMessage(TableMessage::Prefixed,
                         {std::string_view(name.constData(), name.size()), text});
}

// The engine's words are ASCII in practice; a file name in them may be UTF-8 or ANSI.
std::string wordsAsUtf8(std::string_view words)
{
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(QByteArrayView(words.data(), qsizetype(words.size())));
    if (!utf8.hasError())
        return std::string(words);
    return fromAnsi(QByteArrayView(words.data(), qsizetype(words.size()))).toStdString();
}

} // namespace

DatabaseError::DatabaseError(const QString &componentName, const std::string &text)
    : std::runtime_error(prefixed(componentName, text))
{
}

EngineError::EngineError(uint16_t code, const std::string &message)
    : std::runtime_error(message), m_code(code)
{
}

EngineError EngineError::fromEngine(const cve_error &err)
{
    // strnlen stops at CVE_WORDS_SIZE, so words that fill the array without a NUL are not read
    // past its end.
    std::string_view words(err.words, ::strnlen(err.words, CVE_WORDS_SIZE));
    std::vector<std::string_view> lines;
    while (!words.empty()) {
        const size_t end = words.find('\n');
        std::string_view line = words.substr(0, end);
        words = end == std::string_view::npos ? std::string_view() : words.substr(end + 1);
        // Stripped before the tests for empty and repeated lines: "A\r\nA\n\nB" gives A and B,
        // joined as "A\r\nB".
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        bool repeated = false;
        for (std::string_view given : lines)
            repeated = repeated || given == line;
        if (!repeated)
            lines.push_back(line);
    }
    if (lines.empty())
        return EngineError(err.code,
                           formatMessage(TableMessage::EngineCode, {engineCodeText(err.code)}));
    std::string message;
    for (std::string_view line : lines) {
        if (!message.empty())
            message += "\r\n";
        message += line;
    }
    // Decoded as one piece: a single invalid byte makes the whole message be read as Windows-1252.
    return EngineError(err.code, wordsAsUtf8(message));
}

EngineError EngineError::startFailure(uint16_t code)
{
    return EngineError(code, formatMessage(TableMessage::EngineStart, {engineCodeText(code)}));
}

} // namespace data

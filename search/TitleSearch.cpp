// SPDX-License-Identifier: MIT
#include "TitleSearch.h"

#include <Ansi.h>
#include <StringField.h>
#include <Table.h>

#include <QVarLengthArray>

#include <array>
#include <vector>

namespace search {

namespace {

char upperAToZ(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// a to z become A to Z; every other byte, accented letters included, stays as it is.
QByteArray upperAToZ(QByteArray text)
{
    for (char &c : text)
        c = upperAToZ(c);
    return text;
}

bool trimmable(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

QByteArray searchPattern(const QString &text)
{
    if (data::firstNonAnsi(text).place >= 0)
        return {};
    const QByteArray upper = upperAToZ(data::toAnsi(text));
    qsizetype begin = 0;
    qsizetype end = upper.size();
    while (begin < end && trimmable(upper[begin]))
        ++begin;
    while (end > begin && trimmable(upper[end - 1]))
        --end;
    return upper.mid(begin, end - begin);
}

bool titleMatches(QByteArrayView title, const QByteArray &pattern)
{
    if (pattern.isEmpty() || title.size() < pattern.size())
        return false;
    // A title column is at most 254 bytes wide: the upper-cased copy stays on the stack.
    QVarLengthArray<char, 256> upper(title.size());
    for (qsizetype i = 0; i < title.size(); ++i)
        upper[i] = upperAToZ(title[i]);
    return QByteArrayView(upper.constData(), upper.size()).contains(pattern);
}

bool titleMatches(const QString &title, const QByteArray &pattern)
{
    return titleMatches(QByteArrayView(data::toAnsi(title)), pattern);
}

bool appendMatches(data::Table &articles, data::Table &results, const QByteArray &pattern)
{
    static const QString kTitle = QStringLiteral("TITLE");
    static const std::array<QString, 7> kCopied = {
        QStringLiteral("MO"),   QStringLiteral("YEAR"),       QStringLiteral("MONTH"), QStringLiteral("TITLE"),
        QStringLiteral("PAGE"), QStringLiteral("SHORTTITLE"), QStringLiteral("KEY")};
    // The article field and the results field of each copied value: looked up by name at the
    // first match, as an assignment through FieldValues does, and kept for the others.
    struct Copy
    {
        const data::StringField *from;
        data::StringField *to;
    };
    std::vector<Copy> copies;
    copies.reserve(kCopied.size());
    bool found = false;
    bool batch = false;
    try {
        const std::vector<qint64> positions = articles.findContaining(kTitle, data::fromAnsi(pattern));
        const data::StringField *title = articles.FieldByName(kTitle);
        // The engine looks at the column's whole width, while a title as read ends at a NUL, so
        // a position whose title holds a NUL is checked again by the rule. (Without one, the
        // engine's match is the rule's: the same letters compared the same way, and the pattern
        // ends in a byte that is no pad blank, so no match reaches into the padding.) The values
        // are compared and copied as the ANSI bytes of the records: the same text AsString and
        // FieldValues carry, without decoding and encoding it for each row.
        for (const qint64 position : positions) {
            articles.moveTo(position);
            if (title->HoldsNul() && !titleMatches(title->AsAnsi(), pattern))
                continue;
            found = true;
            if (!batch) {
                // Opened at the first match: a search that finds nothing changes nothing.
                results.beginBatch();
                batch = true;
            }
            results.Append();
            if (copies.empty()) {
                for (const QString &name : kCopied) {
                    const Copy copy{articles.FieldByName(name), results.FieldByName(name)};
                    copy.to->setFrom(*copy.from);
                    copies.push_back(copy);
                }
            } else {
                for (const Copy &copy : copies)
                    copy.to->setFrom(*copy.from);
            }
            results.Post();
        }
    } catch (...) {
        if (batch) {
            // The failure that ended the scan is the one reported; the rows before it are kept.
            try {
                results.endBatch();
            } catch (...) {
            }
        }
        throw;
    }
    if (batch)
        results.endBatch();
    return found;
}

} // namespace search

// SPDX-License-Identifier: MIT
#include "TitleSearch.h"

#include <Ansi.h>
#include <StringField.h>
#include <Table.h>

namespace search {

namespace {

// a to z become A to Z; every other byte, accented letters included, stays as it is.
QByteArray upperAToZ(QByteArray text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

bool trimmable(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

QByteArray searchPattern(const QString &text)
{
    const QByteArray upper = upperAToZ(data::toAnsi(text));
    qsizetype begin = 0;
    qsizetype end = upper.size();
    while (begin < end && trimmable(upper[begin]))
        ++begin;
    while (end > begin && trimmable(upper[end - 1]))
        --end;
    return upper.mid(begin, end - begin);
}

bool titleMatches(const QString &title, const QByteArray &pattern)
{
    return !pattern.isEmpty() && upperAToZ(data::toAnsi(title)).contains(pattern);
}

bool appendMatches(data::Table &articles, data::Table &results, const QByteArray &pattern)
{
    static const QString kTitle = QStringLiteral("TITLE");
    static const QString kCopied[] = {QStringLiteral("MO"),    QStringLiteral("YEAR"),       QStringLiteral("MONTH"),
                                      QStringLiteral("TITLE"), QStringLiteral("PAGE"),       QStringLiteral("SHORTTITLE"),
                                      QStringLiteral("KEY")};
    bool found = false;
    bool batch = false;
    try {
        // The engine looks at the column's whole width, while a title as read ends at a NUL, so
        // each position it gives is checked again by the rule.
        for (const qint64 position : articles.findContaining(kTitle, data::fromAnsi(pattern))) {
            articles.moveTo(position);
            if (!titleMatches(articles.FieldByName(kTitle)->AsString(), pattern))
                continue;
            found = true;
            if (!batch) {
                // Opened at the first match: a search that finds nothing changes nothing.
                results.beginBatch();
                batch = true;
            }
            results.Append();
            for (const QString &name : kCopied)
                results.FieldValues[name] = articles.FieldByName(name)->AsString();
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

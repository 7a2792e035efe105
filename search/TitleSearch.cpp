// SPDX-License-Identifier: MIT
// The title search's match rule and its scan into the results table (see TitleSearch.h).
#include "TitleSearch.h"

#include <Ansi.h>
#include <StringField.h>
#include <Table.h>

#include <QVarLengthArray>

#include <corvane/title_pattern.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <vector>

namespace search {

QByteArray searchPattern(const QString &text)
{
    if (data::firstNonAnsi(text).place >= 0)
        return {};
    const QByteArray ansi = data::toAnsi(text);
    return QByteArray::fromStdString(corvane::titlePattern(std::string_view(ansi.constData(), size_t(ansi.size()))));
}

bool titleMatches(QByteArrayView title, const QByteArray &pattern)
{
    if (pattern.isEmpty() || title.size() < pattern.size())
        return false;
    // A title column is at most 254 bytes wide: the upper-cased copy stays on the stack.
    QVarLengthArray<char, 256> upper(title.size());
    for (qsizetype i = 0; i < title.size(); ++i)
        upper[i] = corvane::upperAToZ(title[i]);
    return QByteArrayView(upper.constData(), upper.size()).contains(pattern);
}

namespace {

// Copies the current article's seven fields into a new row of the results table and posts it.
// The article fields and the results fields are looked up by name at the first row, as an
// assignment through FieldValues does, and kept for the others.
class ResultRows
{
public:
    ResultRows(data::Table &articles, data::Table &results) : m_articles(articles), m_results(results) {}

    void post()
    {
        static const std::array<QString, 7> kCopied = {
            QStringLiteral("MO"),   QStringLiteral("YEAR"),       QStringLiteral("MONTH"), QStringLiteral("TITLE"),
            QStringLiteral("PAGE"), QStringLiteral("SHORTTITLE"), QStringLiteral("KEY")};
        m_results.Append();
        if (m_copies.empty()) {
            m_copies.reserve(kCopied.size());
            for (const QString &name : kCopied) {
                const Copy copy{m_articles.FieldByName(name), m_results.FieldByName(name)};
                copy.to->setFrom(*copy.from);
                m_copies.push_back(copy);
            }
        } else {
            for (const Copy &copy : m_copies)
                copy.to->setFrom(*copy.from);
        }
        m_results.Post();
    }

private:
    struct Copy
    {
        const data::StringField *from;
        data::StringField *to;
    };
    data::Table &m_articles;
    data::Table &m_results;
    std::vector<Copy> m_copies;
};

// After the disk refused a batch of results (none of its rows reached the file, and the results
// table shows no rows until it reads itself afresh): posts the rows of the articles at positions
// again, in batches that are halved each time the disk refuses one, so that every row before
// the first that does not fit is kept. Returns the failure that stopped it; nothing when every
// row went in. The results table shows the rows it holds either way.
std::exception_ptr postAsFarAsTheyFit(data::Table &articles, data::Table &results, ResultRows &rows,
                                      const std::vector<qint64> &positions)
{
    auto showStored = [&results] {
        try {
            results.Cancel(); // a row refused in a batch that went too
            results.First();
        } catch (...) {
        }
    };
    showStored();
    size_t done = 0;
    size_t piece = std::max<size_t>(1, positions.size() / 2);
    while (done < positions.size()) {
        const size_t to = std::min(positions.size(), done + piece);
        try {
            results.beginBatch();
        } catch (...) {
            return std::current_exception();
        }
        std::exception_ptr refused; // not expected: these rows were taken once already
        size_t next = done;
        try {
            for (; next < to; ++next) {
                articles.moveTo(positions[next]);
                rows.post();
            }
        } catch (...) {
            refused = std::current_exception();
        }
        std::exception_ptr failure;
        try {
            results.endBatch();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            showStored();
            if (refused || to - done == 1)
                return failure; // the first row of the batch does not fit either
            piece = (to - done) / 2;
            continue;
        }
        done = next;
        if (refused)
            return refused;
    }
    return nullptr;
}

} // namespace

bool appendMatches(data::Table &articles, data::Table &results, const QByteArray &pattern)
{
    static const QString kTitle = QStringLiteral("TITLE");
    ResultRows rows(articles, results);
    std::vector<qint64> posted; // the positions of the articles whose rows the batch holds
    bool batch = false;
    std::exception_ptr refused; // the failure that ended the scan
    try {
        const std::vector<qint64> positions = articles.findContaining(kTitle, data::fromAnsi(pattern));
        posted.reserve(positions.size()); // one allocation, not one per doubling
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
            if (!batch) {
                // Opened at the first match: a search that finds nothing changes nothing.
                results.beginBatch();
                batch = true;
            }
            rows.post();
            posted.push_back(position);
        }
    } catch (...) {
        if (!batch)
            throw;
        refused = std::current_exception();
    }
    if (!batch)
        return false;
    try {
        results.endBatch();
    } catch (...) {
        // The disk refused the batch: the rows before the failing one go in as far as it takes
        // them, and its failure is the one reported (a row refused before goes).
        if (std::exception_ptr stopped = postAsFarAsTheyFit(articles, results, rows, posted))
            std::rethrow_exception(stopped);
    }
    if (refused)
        std::rethrow_exception(refused);
    return true;
}

} // namespace search

// SPDX-License-Identifier: MIT
#include "TitleSearch.h"

#include <Ansi.h>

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

} // namespace search

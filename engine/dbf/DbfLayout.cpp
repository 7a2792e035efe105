// SPDX-License-Identifier: MIT
// The layout of a table's records as the index side sees it: columns, their offsets and the
// language driver.
#include "dbf/DbfLayout.h"

#include <strings.h>

namespace engine {

// Scans in column order, so the first of two columns with equal names wins.
const DbfColumn *DbfLayout::find(const std::string &name) const
{
    for (const DbfColumn &c : columns)
        if (strcasecmp(c.name.c_str(), name.c_str()) == 0)
            return &c;
    return nullptr;
}

} // namespace engine

// SPDX-License-Identifier: MIT
// The process's current opener: the desktop's unless a test set its own (see UrlOpener.h).
#include "online/UrlOpener.h"

#include "online/DesktopUrlOpener.h"

namespace online {

namespace {
// Keeps a replaceable opener as a plain, unowned pointer; null selects the desktop one.
UrlOpener *g_opener = nullptr;
}

UrlOpener &urlOpener()
{
    // Built on the first call and shared afterwards.
    static DesktopUrlOpener desktop;
    return g_opener ? *g_opener : desktop;
}

void setUrlOpener(UrlOpener *opener)
{
    g_opener = opener;
}

} // namespace online

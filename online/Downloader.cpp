// SPDX-License-Identifier: MIT
// The process's current downloader: the libcurl one unless a test set its own (see Downloader.h).
#include "online/Downloader.h"

#include "online/CurlDownloader.h"

namespace online {

namespace {
// Keeps a replaceable downloader as a plain, unowned pointer; null selects the built-in one.
Downloader *g_downloader = nullptr;
}

Downloader &downloader()
{
    // Built on the first call, even when a replacement is set.
    static CurlDownloader standard;
    return g_downloader ? *g_downloader : standard;
}

void setDownloader(Downloader *d)
{
    g_downloader = d;
}

} // namespace online

// SPDX-License-Identifier: MIT
// "Download this web address into this file": the other way the program reaches the outside
// world. The process holds one current downloader; tests swap in their own.
#pragma once

#include <string>

namespace online {

class Downloader
{
public:
    virtual ~Downloader() = default;
    // Fetches address and stores it under fileName, replacing that file only once the whole
    // resource has arrived; on any failure fileName is left as it was. Returns whether the file
    // was stored. Blocks until done; shows nothing and throws nothing.
    virtual bool download(const std::string &address, const std::string &fileName) = 0;
};

// The process's downloader: a CurlDownloader with the program's fixed settings unless one was set.
Downloader &downloader();
// Makes d the process's downloader; nullptr restores the default. The caller keeps ownership and
// must reset it before d dies.
void setDownloader(Downloader *d);

} // namespace online

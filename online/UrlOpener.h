// SPDX-License-Identifier: MIT
// "Open this web address": the one way the program hands an address to the outside world.
// The process holds one current opener; tests swap in their own.
#pragma once

#include <string>

namespace online {

class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // Hands address (an already encoded http or https address) to the desktop's default
    // handler for web addresses and returns without waiting for it. Returns whether it was
    // handed over; shows nothing and throws nothing when it was not.
    virtual bool open(const std::string &address) = 0;
};

// The process's opener: the desktop's (DesktopUrlOpener) unless one was set.
UrlOpener &urlOpener();
// Makes opener the process's opener; nullptr restores the desktop's. The caller keeps ownership
// and must reset it before the opener dies.
void setUrlOpener(UrlOpener *opener);

} // namespace online

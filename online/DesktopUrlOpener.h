// SPDX-License-Identifier: MIT
// The desktop's opener: Qt's desktop services, else `xdg-open` started with the address as its
// one argument. No shell ever sees the address.
#pragma once

#include "online/UrlOpener.h"

namespace online {

class DesktopUrlOpener : public UrlOpener
{
public:
    // Opens only well-formed http and https addresses (anything else returns false): first
    // through QDesktopServices::openUrl, which needs a QGuiApplication and a platform that can
    // open addresses, then by starting `xdg-open <address>` detached.
    bool open(const std::string &address) override;
};

} // namespace online

// SPDX-License-Identifier: MIT
// A stand-in for the desktop's opener: the process's opener while the object lives, recording
// every address it is handed and answering through an optional hook (which may also throw).
#pragma once

#include "online/UrlOpener.h"

#include <functional>
#include <string>
#include <vector>

namespace onlinetest {

class RecordingUrlOpener : public online::UrlOpener
{
public:
    RecordingUrlOpener() { online::setUrlOpener(this); }
    ~RecordingUrlOpener() override { online::setUrlOpener(nullptr); }
    RecordingUrlOpener(const RecordingUrlOpener &) = delete;
    RecordingUrlOpener &operator=(const RecordingUrlOpener &) = delete;

    bool open(const std::string &address) override
    {
        opened.push_back(address);
        return onOpen ? onOpen(address) : true;
    }

    // Runs inside open() after the address is recorded; its result is open()'s. Empty: true.
    std::function<bool(const std::string &address)> onOpen;
    std::vector<std::string> opened;
};

} // namespace onlinetest

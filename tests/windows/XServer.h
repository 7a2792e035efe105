// SPDX-License-Identifier: MIT
// An Xvfb server for the run of one test program, on a display number it chooses itself; DISPLAY
// names it once it runs. Window tests that need a real X server (the xcb platform) start one.
#pragma once

#include <sys/types.h>

namespace testing_support {

class XServer
{
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    // Stops the server.
    ~XServer();

    // Starts Xvfb with one 1280 x 1024 screen and sets DISPLAY; false when it cannot be started.
    bool start();

private:
    pid_t m_pid = 0;
};

} // namespace testing_support

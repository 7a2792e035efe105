// SPDX-License-Identifier: MIT
// An Xvfb server for the run of one test program, on a display number it chooses itself; DISPLAY
// names it once it runs. Window tests that need a real X server (the xcb platform) start one.
#pragma once

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>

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

// The main() of a test program on a real X server: starts one (a failure when it cannot be), puts
// Qt on the xcb platform, and runs the Qt Test class Test under the application object.
template <class Test>
int runOnXServer(int argc, char *argv[])
{
    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start Xvfb (package xvfb)\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace testing_support

// SPDX-License-Identifier: MIT
// Opening a web address on a desktop without address services (offscreen): xdg-open hands it to
// the handler named by BROWSER, here a script that records its arguments.
#include "online/Addresses.h"
#include "online/DesktopUrlOpener.h"
#include "online/ScratchDir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using onlinetest::readFile;
using onlinetest::ScratchDir;
using onlinetest::writeFile;

class UrlOpenerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "UrlOpenerTest";
        static char *argv[] = {name, nullptr};
        s_app = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_app.reset(); }

    void SetUp() override
    {
        m_log = m_dir.file("opened.txt");
        const std::string browser = m_dir.file("fake-browser");
        // One line with the number of arguments, then one line per argument; written whole.
        writeFile(browser, "#!/bin/sh\n"
                           "printf '%s\\n' \"$#\" \"$@\" > \"$FAKE_BROWSER_LOG.part\"\n"
                           "mv \"$FAKE_BROWSER_LOG.part\" \"$FAKE_BROWSER_LOG\"\n");
        ::chmod(browser.c_str(), 0755);
        // A generic desktop with no display: xdg-open goes straight to BROWSER, and the user's
        // own default browser is never consulted.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("KDE_FULL_SESSION");
        ::unsetenv("GNOME_DESKTOP_SESSION_ID");
        ::setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);
        ::setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", m_dir.file("data").c_str(), 1);
        ::setenv("BROWSER", browser.c_str(), 1);
        ::setenv("FAKE_BROWSER_LOG", m_log.c_str(), 1);
    }

    // What the handler recorded, once it has run (at most ten seconds).
    std::string recorded()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(m_log) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return std::filesystem::exists(m_log) ? readFile(m_log) : "(handler never ran)";
    }

    static std::unique_ptr<QGuiApplication> s_app;
    ScratchDir m_dir;
    std::string m_log;
};

std::unique_ptr<QGuiApplication> UrlOpenerTest::s_app;

TEST_F(UrlOpenerTest, AddressReachesTheHandlerAsOneUnexpandedArgument)
{
    struct Case
    {
        const char *name;
        std::string address;
    };
    const Case cases[] = {
        {"issue document", online::issueDocumentAddress("2019", "03")},
        {"hostile year and month",
         online::issueDocumentAddress("20 19$(touch pwned);`id`", "'\"&|*")},
        {"shell characters legal in an address",
         "http://corvane.example.com/a;b&c=$(touch%20pwned)&d='x'*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_log);
        online::DesktopUrlOpener opener;
        EXPECT_TRUE(opener.open(c.address));
        EXPECT_EQ(recorded(), "1\n" + c.address + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("pwned")));
}

TEST_F(UrlOpenerTest, OnlyWebAddressesAreOpened)
{
    for (const char *address : {"file:///etc/passwd", "--help", "javascript:alert(1)", "http://",
                                "mailto:someone@corvane.example.com", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(online::DesktopUrlOpener().open(address));
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// The base fixture of the window tests: each test function runs in a scratch working folder of
// its own, with the application object the program makes ("Corvane Archive", not quitting when
// its last window closes) and the message-box seam strict, so a box that the test queued no answer
// for never blocks; after the test the application object and its forms are gone and no such box
// was shown.
//
// A test class derives from WindowTest (or ProgramWindowTest) and gets init() and cleanup() from
// it. One that needs more around a test declares its own init() or cleanup() slot and calls the
// base's inside it:
//
//   void TestArchiveUpdate::init()
//   {
//       ProgramWindowTest::init();
//       ... files of the test, the downloader ...
//   }
#pragma once

#include "data/ArticleFiles.h"

#include <Application.h>

#include <QObject>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace testing_windows {

class WindowTest : public QObject {
    Q_OBJECT

protected slots:
    // The scratch folder (the working directory), the application object and the strict seam.
    void init();
    // The application object and its forms deleted, every box shown checked against the answers
    // queued for it, the seam reset and the scratch folder removed.
    void cleanup();

protected:
    ui::Application &application() const { return *m_application; }
    // Ends the run before the test does: the application object and its forms deleted, as at the
    // program's end (for checks on what that leaves behind).
    void endRun() { m_application.reset(); }

private:
    std::unique_ptr<testing_data::WorkDir> m_dir;
    std::unique_ptr<ui::Application> m_application;
};

// The live records of the table file at path in stored order, each the fields named, read with
// the engine's own code, as they stand in the file (Windows-1252), joined by "|".
QStringList storedRows(const std::string &path, const std::vector<std::string> &fields);

} // namespace testing_windows

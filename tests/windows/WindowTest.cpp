// SPDX-License-Identifier: MIT
// The base fixture of the window tests (see WindowTest.h).
#include "windows/WindowTest.h"

#include <MessageBox.h>

#include <QTest>

namespace testing_windows {

void WindowTest::init()
{
    m_dir = std::make_unique<testing_data::WorkDir>();
    m_application = std::make_unique<ui::Application>();
    m_application->Initialize();
    m_application->setTitle(QStringLiteral("Corvane Archive"));
    ui::MessageBoxSeam::reset();
    ui::MessageBoxSeam::setStrict(true);
}

void WindowTest::cleanup()
{
    m_application.reset();
    const auto records = ui::MessageBoxSeam::takeRecords();
    for (const auto &record : records)
        QVERIFY2(!record.unexpected, qPrintable(record.text));
    ui::MessageBoxSeam::reset();
    m_dir.reset();
}

} // namespace testing_windows

// SPDX-License-Identifier: MIT
// The base fixture of the window tests (see WindowTest.h).
#include "windows/WindowTest.h"

#include <MessageBox.h>

#include <QTest>

namespace testing_windows {

// Gives each test its own folder, application object and strict message-box seam, and reads table
// columns back as joined rows. storedRows() loads one whole column per field and then transposes
// them, so the first column sets the row count and an empty field list gives no rows.
QStringList storedRows(const std::string &path, const std::vector<std::string> &fields)
{
    std::vector<std::vector<std::string>> columns;
    for (const std::string &name : fields)
        columns.push_back(testing_data::storedColumn(path, name));
    QStringList rows;
    for (size_t r = 0; !columns.empty() && r < columns[0].size(); ++r) {
        QStringList row;
        for (const auto &column : columns)
            row << QString::fromLatin1(column[r].data(), qsizetype(column[r].size())); // Windows-1252
        rows << row.join(QLatin1Char('|'));
    }
    return rows;
}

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
    // The application is destroyed before the records are taken, so a box the seam records during
    // that teardown is checked too.
    m_application.reset();
    const auto records = ui::MessageBoxSeam::takeRecords();
    for (const auto &record : records)
        QVERIFY2(!record.unexpected, qPrintable(record.text));
    ui::MessageBoxSeam::reset();
    m_dir.reset();
}

} // namespace testing_windows

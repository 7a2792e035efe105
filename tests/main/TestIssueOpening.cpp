// SPDX-License-Identifier: MIT
// Opening an issue's document from the main window's grid: which record's address a double-click
// hands over, the hourglass around the hand-over and the cursor afterwards (also when the opener
// fails), and the real desktop opener reaching the default handler for web addresses.
#include <MessageBox.h>
#include <Screen.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "online/RecordingUrlOpener.h"
#include "windows/GridScript.h"
#include "windows/ProgramWindowTest.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QMap>

#include <memory>
#include <optional>
#include <stdexcept>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// In tag order (by KEY): 2018/05, 2019/11, then 2019 with a month never brought to two digits.
const std::vector<Article> kArticles = {
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
    {"3", "2019", "02", "A month of one digit", "Digit", "201932", "March"},
    {"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"},
};

// The document's name follows as YEAR, an underscore and MO just as stored: 2019 and 3 give
// 2019_3.pdf, without a 0 before the month.
const QString kPrefix = QStringLiteral("http://corvane.example.com/corvanet/pdf/");

// Keeps the order and any repeats, so an address handed over twice shows up as a second entry in
// the comparison.
QStringList openedAddresses(const onlinetest::RecordingUrlOpener &opener)
{
    QStringList addresses;
    for (const std::string &address : opener.opened)
        addresses << QString::fromStdString(address);
    return addresses;
}

// Sets environment variables for the lifetime of the object and puts the old values back.
class Environment
{
public:
    ~Environment()
    {
        // An entry without a value stands for a variable that did not exist before and is removed
        // again; one that was set but empty comes back empty.
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value().has_value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const QByteArray &value)
    {
        // Has to come before the change, or the new value would be saved as the old one.
        remember(name);
        qputenv(name, value);
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char *name)
    {
        // Only the first change of a name is remembered, so setting it twice still restores the
        // value from before the object. The test for being set is needed because qgetenv returns
        // an empty array both for an empty variable and for a missing one.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                 : std::nullopt);
    }
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace

class TestIssueOpening : public testing_windows::ProgramWindowTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void doubleClickOpensTheCurrentRecordsIssue_data();
    void doubleClickOpensTheCurrentRecordsIssue();
    void cursorIsRestoredWhateverTheOpenerDoes_data();
    void cursorIsRestoredWhateverTheOpenerDoes();
    void desktopDefaultHandlerReceivesTheAddress();

private:
    // Writes the articles and starts the main window over them.
    void start();
};

void TestIssueOpening::init()
{
    ProgramWindowTest::init();
    ui::Screen::setCursor(ui::crDefault);
}

void TestIssueOpening::cleanup()
{
    ui::Screen::setCursor(ui::crDefault);
    ProgramWindowTest::cleanup();
}

void TestIssueOpening::start()
{
    testing_data::writeArticles("RAZADADE.DBF", kArticles);
    startMain();
    QVERIFY(CorvanetMain->CorvanetTable->Active());
}

void TestIssueOpening::doubleClickOpensTheCurrentRecordsIssue_data()
{
    // "title:<column>" double-clicks that column's title, "below" the empty space under the last
    // row; anything else is a grid script. The grid starts on the first row, first column.
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QString>("document");
    // A title belongs to no record, so the current one counts: at the start that is 20180512,
    // stored last but first by KEY.
    QTest::newRow("title row at start") << "title:3"
                                        << "2018_05.pdf";
    // Row 1, column 0. The grid starts in column 0, so the row changes but no column is left;
    // leaving one would normalise and post the row.
    QTest::newRow("another data row") << "dclick:1,0"
                                      << "2019_11.pdf";
    // The keys sort as text: 201932 comes after 20191104 because 3 is greater than 1 in the fifth
    // place, which makes March row 2.
    QTest::newRow("row of a one-digit month") << "dclick:2,0"
                                              << "2019_3.pdf";
    // The column of the title plays no part; Down has made 2019/11 the current record.
    QTest::newRow("title row after a move") << "Down title:1"
                                            << "2019_11.pdf";
    QTest::newRow("empty space below the rows") << "Down Down below"
                                                << "2019_3.pdf";
}

void TestIssueOpening::doubleClickOpensTheCurrentRecordsIssue()
{
    QFETCH(QString, actions);
    QFETCH(QString, document);
    onlinetest::RecordingUrlOpener opener;
    QList<ui::Cursor> cursorsDuring;
    // Called during the hand-over, so the cursor noted is the one the user sees while the document
    // is being opened.
    opener.onOpen = [&](const std::string &) {
        cursorsDuring << ui::Screen::cursor();
        return true;
    };
    start();
    ui::DBGrid *grid = CorvanetMain->CorvanetGrid;
    // Each word is one action, so a grid script in this table cannot contain a blank of its own.
    for (const QString &action : actions.split(QLatin1Char(' '))) {
        if (action.startsWith(QLatin1String("title:"))) {
            QHeaderView *titles = grid->horizontalHeader();
            // Drops the six characters of "title:", so "title:3" gives 3.
            const int column = action.mid(6).toInt();
            // The middle of the title in viewport coordinates, which allow for scrolling: a column
            // that starts at 43 and is 32 wide is hit at 43 + 16 = 59.
            const QPoint at(titles->sectionViewportPosition(column) +
                                titles->sectionSize(column) / 2,
                            titles->height() / 2);
            QTest::mouseDClick(titles->viewport(), Qt::LeftButton, {}, at);
        } else if (action == QLatin1String("below")) {
            // Five pixels above the lower edge, where the three rows do not reach. The event goes
            // to the viewport because that is the widget which receives a scroll area's mouse
            // input.
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                               QPoint(10, grid->viewport()->height() - 5));
        } else {
            grid_script::run(grid, action);
        }
    }
    QCOMPARE(openedAddresses(opener), QStringList{kPrefix + document});
    // A single entry shows both that the opener was called once and that the hourglass was already
    // set by then.
    QCOMPARE(cursorsDuring, (QList<ui::Cursor>{ui::crHourGlass}));
    QCOMPARE(ui::Screen::cursor(), ui::crDefault);
    // The record opened is read, not changed.
    QCOMPARE(testing_data::storedColumn("RAZADADE.DBF", "MO"),
             (std::vector<std::string>{"11", "3", "05"}));
}

void TestIssueOpening::cursorIsRestoredWhateverTheOpenerDoes_data()
{
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("box"); // the exception box's text, "" for none
    // A refusal is only a false return value and brings no box; an exception does.
    QTest::newRow("opener refuses the address") << false << "";
    QTest::newRow("opener throws") << true << "No program opens web addresses.";
}

void TestIssueOpening::cursorIsRestoredWhateverTheOpenerDoes()
{
    QFETCH(bool, throws);
    QFETCH(QString, box);
    onlinetest::RecordingUrlOpener opener;
    QList<ui::Cursor> cursorsDuring;
    opener.onOpen = [&](const std::string &) -> bool {
        cursorsDuring << ui::Screen::cursor();
        // The text thrown has no full stop, while the box is expected to show one at its end.
        if (throws)
            throw std::runtime_error("No program opens web addresses");
        return false;
    };
    start();
    // A cursor other than the default, set before the double-click, is the one put back.
    ui::Screen::setCursor(ui::crCross);
    // Queued only for the row that throws; in the other row a box would make the last comparison
    // fail.
    if (!box.isEmpty())
        MessageBoxSeam::answerNext(ui::mrOk);
    grid_script::run(CorvanetMain->CorvanetGrid, QStringLiteral("dclick:1,0"));
    // The address is recorded even though the opener fails, and only once: a failure is not tried
    // again.
    QCOMPARE(openedAddresses(opener), QStringList{kPrefix + QStringLiteral("2019_11.pdf")});
    QCOMPARE(cursorsDuring, (QList<ui::Cursor>{ui::crHourGlass}));
    QCOMPARE(ui::Screen::cursor(), ui::crCross);
    QStringList shown;
    for (const auto &record : MessageBoxSeam::takeRecords())
        shown << record.text;
    QCOMPARE(shown, box.isEmpty() ? QStringList() : QStringList{box});
}

void TestIssueOpening::desktopDefaultHandlerReceivesTheAddress()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        QSKIP("xdg-open is not installed (scripts/install-deps.sh installs xdg-utils)");
    // Holds the handler, its log and the desktop settings, and removes them all when the test
    // ends.
    QTemporaryDir desktop;
    QVERIFY(desktop.isValid());
    const QString log = desktop.filePath(QStringLiteral("opened.txt"));
    const QString handler = desktop.filePath(QStringLiteral("record-address"));
    {
        // One line with the number of arguments, then one per argument; the log appears whole.
        QFile script(handler);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes to a .part file and renames it at the end, so the wait below can take
        // the existence of the log as proof that it is complete.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + log.toUtf8() +
                     ".part\"\nmv \"" + log.toUtf8() + ".part\" \"" + log.toUtf8() + "\"\n");
        // Closed before it is used: the text has to be on disk, and Linux refuses to run a file
        // that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QVERIFY(QDir(desktop.path()).mkpath(QStringLiteral("data/applications")));
    QVERIFY(QDir(desktop.path()).mkpath(QStringLiteral("config")));
    {
        // The inner block ends the life of both files, which closes and flushes them before the
        // desktop opener reads them.
        QFile entry(
            desktop.filePath(QStringLiteral("data/applications/corvane-test-browser.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // %u stands for a single address, which the handler receives as one argument.
        entry.write(
            "[Desktop Entry]\nType=Application\nName=Address recorder\nExec=" + handler.toUtf8() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        QFile defaults(desktop.filePath(QStringLiteral("config/mimeapps.list")));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write(
            "[Default Applications]\nx-scheme-handler/http=corvane-test-browser.desktop\n");
    }
    // A generic desktop whose only settings are the temporary ones: the user's own browser and
    // the machine's defaults are never consulted. The display name only tells xdg-open that
    // graphical handlers may run; the recorder needs none.
    Environment environment;
    // Processes started from here inherit these variables. The object is declared after the
    // temporary directory, so the old values are back before the directory is removed.
    environment.set("XDG_CURRENT_DESKTOP", "X-Generic");
    environment.set("DISPLAY", ":corvane-test");
    environment.set("XDG_DATA_HOME", desktop.filePath(QStringLiteral("data")).toUtf8());
    // Set rather than removed, because without XDG_DATA_DIRS and XDG_CONFIG_DIRS the standard
    // falls back to the system's own directories.
    environment.set("XDG_DATA_DIRS", desktop.filePath(QStringLiteral("data")).toUtf8());
    environment.set("XDG_CONFIG_HOME", desktop.filePath(QStringLiteral("config")).toUtf8());
    environment.set("XDG_CONFIG_DIRS", desktop.filePath(QStringLiteral("config")).toUtf8());
    // These could lead xdg-open to a named browser or to the opener of a particular desktop before
    // it looks up the default handler.
    for (const char *name : {"BROWSER", "WAYLAND_DISPLAY", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
        environment.unset(name);

    start();
    grid_script::run(CorvanetMain->CorvanetGrid, QStringLiteral("dclick:2,0"));
    QCOMPARE(ui::Screen::cursor(), ui::crDefault);
    // The handler runs in a process of its own and may finish after the double-click has returned,
    // so the log gets up to ten seconds to appear.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
    QFile recorded(log);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // The 1 is the number of arguments: the address arrived whole and alone. The document is that
    // of row 2, with the month as stored.
    QCOMPARE(recorded.readAll(),
             QByteArray("1\nhttp://corvane.example.com/corvanet/pdf/2019_3.pdf\n"));
}

QTEST_MAIN(TestIssueOpening)
#include "TestIssueOpening.moc"

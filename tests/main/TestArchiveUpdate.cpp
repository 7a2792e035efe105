// SPDX-License-Identifier: MIT
// The Update button against a local HTTPS server with its own certificate authority: the
// question and its refusals, both files fetched and installed, and every way a download can go
// wrong (missing file, broken transfer, a page instead of the file, a file that is not the
// archive, an index of another table, an untrusted server, a stalled or trickling one). After
// each the local pair is whole, the reports came in order and the table is open again.
#include <MessageBox.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"
#include "online/HttpsTestServer.h"
#include "online/ScratchDir.h"
#include "windows/ProgramWindowTest.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <memory>

using testing_data::Article;
using ui::MessageBoxSeam;

namespace {

// Two articles against three in kNew, and a different lowest key, so the row count and the first
// KEY each tell which pair is open.
const std::vector<Article> kOld = {
    {"05", "2018", "12", "Tax, taxation and small publishers", "Tax", "20180512", "May"},
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
};

// Deliberately out of key order: the records are stored as 20200206, 20200103, 20191104. Only a
// walk through the index begins with 20191104, so update() can tell that the new index is in use
// and not just the new table.
const std::vector<Article> kNew = {
    {"02", "2020", "06", "A new year of printing", "Printing", "20200206", "February"},
    {"01", "2020", "03", "Paper prices", "Paper", "20200103", "January"},
    {"11", "2019", "04", "Notes from the harbour", "Harbour", "20191104", "November"},
};

// Another archive with as many articles as kNew: its index lists as many records, under other keys.
const std::vector<Article> kSameCount = {
    {"07", "2017", "01", "Inks of the north", "Inks", "20170701", "July"},
    {"03", "2016", "09", "The last hand press", "Press", "20160309", "March"},
    {"12", "2021", "02", "Letters to the editor", "Letters", "20211202", "December"},
};

const char *const kTableAddress = "https://corvane.example.com/corvanet/RAZADADE.DBF";
const char *const kIndexAddress = "https://corvane.example.com/corvanet/RAZADADE.MDX";

// Bytes of one table file and its index, as written by the engine.
struct FilePair
{
    std::string table;
    std::string index;
};

// Lets the engine write a real table with its index into a scratch folder, then reads both files
// into memory. The folder is needed only until the return value is built.
FilePair makePair(const std::vector<engine::ColumnSpec> &columns,
                  const std::vector<Article> &articles,
                  const std::vector<engine::MdxFile::TagSpec> &tags)
{
    onlinetest::ScratchDir dir;
    std::vector<std::vector<std::string>> rows;
    for (const Article &a : articles) {
        std::vector<std::string> row{a.mo, a.year, a.page, a.title, a.shortTitle, a.key, a.month};
        // Cuts the row to the columns there are. For the table without MONTH seven values become
        // six, and the one dropped is the month because it stands last; the values must therefore
        // stay in column order.
        row.resize(columns.size());
        rows.push_back(row);
    }
    testing_data::writeTable(dir.file("RAZADADE.DBF"), columns, rows, tags);
    return {onlinetest::readFile(dir.file("RAZADADE.DBF")),
            onlinetest::readFile(dir.file("RAZADADE.MDX"))};
}

// Hidden and system entries are listed too, so a leftover install folder whose name starts with a
// dot would be seen. Sorting by name lets two listings be compared directly.
QStringList namesInWorkDir()
{
    return QDir::current().entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestArchiveUpdate : public testing_windows::ProgramWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void refusedQuestionChangesNothing_data();
    void refusedQuestionChangesNothing();
    void update_data();
    void update();

private:
    // Starts the main window over the old pair, showing its last update.
    void start();
    // What the server offers at path: "new" (the new pair's file), "html", "none" (404), "other"
    // (the index of another table), "same count" (the index of another table with as many
    // records), "lacking" (the pair without MONTH), "no key tag" (an index without the tag Key),
    // "truncated" (cut off after 1000 bytes), "stall" or "trickle" (the new file at 200 bytes a
    // second).
    void serve(const std::string &path, const QString &what, bool isIndex);

    std::unique_ptr<onlinetest::HttpsTestServer> m_server;
    std::unique_ptr<online::CurlDownloader> m_downloader;
    FilePair m_old, m_new, m_other, m_sameCount, m_lacking, m_noKeyTag;
};

void TestArchiveUpdate::initTestCase()
{
    try {
        const auto columns = testing_data::articleColumns();
        m_old = makePair(columns, kOld, {{"Key", "KEY"}});
        m_new = makePair(columns, kNew, {{"Key", "KEY"}});
        m_other = makePair(columns, {kNew[0], kNew[1]}, {{"Key", "KEY"}});
        m_sameCount = makePair(columns, kSameCount, {{"Key", "KEY"}});
        m_lacking =
            makePair(testing_data::withColumn(columns, "MONTH", {}), kNew, {{"Key", "KEY"}});
        m_noKeyTag = makePair(columns, kNew, {{"MONTH", "MONTH"}});
        m_server = std::make_unique<onlinetest::HttpsTestServer>();
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
}

void TestArchiveUpdate::cleanupTestCase()
{
    m_server.reset();
}

void TestArchiveUpdate::init()
{
    ProgramWindowTest::init();
    onlinetest::writeFile("./RAZADADE.DBF", m_old.table);
    onlinetest::writeFile("./RAZADADE.MDX", m_old.index);
    m_downloader = std::make_unique<online::CurlDownloader>(m_server->settings());
    online::setDownloader(m_downloader.get());
}

void TestArchiveUpdate::cleanup()
{
    online::setDownloader(nullptr);
    m_downloader.reset();
    ProgramWindowTest::cleanup();
    for (const char *path : {"corvanet/RAZADADE.DBF", "corvanet/RAZADADE.MDX"})
        for (const char *suffix : {"", ".truncated", ".stall", ".trickle"})
            m_server->removeFile(std::string(path) + suffix);
}

void TestArchiveUpdate::start()
{
    startMain();
    QVERIFY(CorvanetMain->CorvanetTable->Active());
    QCOMPARE(CorvanetMain->lastUpdate->text(), QStringLiteral("Last Update was on 05/2018"));
}

void TestArchiveUpdate::serve(const std::string &path, const QString &what, bool isIndex)
{
    if (what == QLatin1String("none"))
        return;
    if (what == QLatin1String("html")) {
        m_server->putFile(path, "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>"
                                "<body>Please sign in to use this network.</body></html>\n");
        return;
    }
    const FilePair &pair = what == QLatin1String("other")        ? m_other
                           : what == QLatin1String("same count") ? m_sameCount
                           : what == QLatin1String("lacking")    ? m_lacking
                           : what == QLatin1String("no key tag") ? m_noKeyTag
                                                                 : m_new;
    m_server->putFile(path, isIndex ? pair.index : pair.table);
    if (what == QLatin1String("truncated") || what == QLatin1String("stall") ||
        what == QLatin1String("trickle"))
        m_server->putFile(path + "." + what.toStdString(), "");
}

void TestArchiveUpdate::refusedQuestionChangesNothing_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("No") << "No";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("close box") << "close";
}

void TestArchiveUpdate::refusedQuestionChangesNothing()
{
    QFETCH(QString, answer);
    // A complete new pair is on offer, so the old files can stay in place only because the
    // question was refused.
    serve("corvanet/RAZADADE.DBF", QStringLiteral("new"), false);
    serve("corvanet/RAZADADE.MDX", QStringLiteral("new"), true);
    start();
    const QStringList names = namesInWorkDir();
    if (answer == QLatin1String("No")) {
        // The button No pressed with the space bar once it has the focus.
        MessageBoxSeam::pressKeyNext(Qt::Key_Space, [](QDialog *box) {
            // Yes is the default button, so the space bar would not reach No by itself. The button
            // is found by its text, ampersand included, and given the focus before the key is
            // sent.
            for (QPushButton *button : box->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("&No"))
                    button->setFocus();
        });
    } else if (answer == QLatin1String("Esc"))
        MessageBoxSeam::pressKeyNext(Qt::Key_Escape);
    else
        MessageBoxSeam::closeNext();
    // The answer has to be queued before this click, because the question is answered while the
    // click is still being handled; the records are read straight after it.
    QTest::mouseClick(CorvanetMain->UpdateButton, Qt::LeftButton);

    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].caption, QStringLiteral("Confirm"));
    QCOMPARE(
        records[0].text,
        QStringLiteral(
            "Do you wish to Update the Corvane Archive now?  You must have Internet Connection."));
    QCOMPARE(records[0].icon, ui::MessageIcon::Question);
    QCOMPARE(records[0].buttons, (QStringList{"&Yes", "&No"}));
    QCOMPARE(records[0].defaultButton, QStringLiteral("&Yes"));
    // No, Esc and the close box need not give the same result; what counts is that none of them is
    // taken as Yes.
    QVERIFY(records[0].result != ui::mrYes);
    QVERIFY(onlinetest::readFile("RAZADADE.DBF") == m_old.table);
    QVERIFY(onlinetest::readFile("RAZADADE.MDX") == m_old.index);
    QCOMPARE(namesInWorkDir(), names);
    QVERIFY(CorvanetMain->CorvanetTable->Active());
    QCOMPARE(CorvanetMain->CorvanetTable->RecordCount(), 2);
}

void TestArchiveUpdate::update_data()
{
    QTest::addColumn<QString>("table");    // what the server offers for RAZADADE.DBF (see serve)
    QTest::addColumn<QString>("index");    // and for RAZADADE.MDX
    QTest::addColumn<bool>("trusted");     // the server's authority is trusted
    QTest::addColumn<bool>("tableReport"); // the report of each download: complete or error
    QTest::addColumn<bool>("indexReport");
    QTest::newRow("both fetched and installed") << "new"
                                                << "new" << true << true << true;
    QTest::newRow("404 on the table") << "none"
                                      << "new" << true << false << false;
    QTest::newRow("404 on the index") << "new"
                                      << "none" << true << true << false;
    QTest::newRow("server closes during the table") << "truncated"
                                                    << "new" << true << false << false;
    QTest::newRow("server closes during the index") << "new"
                                                    << "truncated" << true << true << false;
    QTest::newRow("html page with 200 for the table") << "html"
                                                      << "new" << true << false << false;
    QTest::newRow("html page with 200 for the index") << "new"
                                                      << "html" << true << true << false;
    QTest::newRow("untrusted certificate") << "new"
                                           << "new" << false << false << false;
    QTest::newRow("server stalls during the index") << "new"
                                                    << "stall" << true << true << false;
    QTest::newRow("table without a field of the article") << "lacking"
                                                          << "lacking" << true << false << false;
    QTest::newRow("index without the tag Key") << "new"
                                               << "no key tag" << true << true << false;
    QTest::newRow("index of another table") << "new"
                                            << "other" << true << true << false;
    QTest::newRow("index of another table with as many records") << "new"
                                                                 << "same count" << true << true
                                                                 << false;
    QTest::newRow("server trickles the table") << "trickle"
                                               << "new" << true << false << false;
    QTest::newRow("server trickles the index") << "new"
                                               << "trickle" << true << true << false;
}

void TestArchiveUpdate::update()
{
    QFETCH(QString, table);
    QFETCH(QString, index);
    QFETCH(bool, trusted);
    QFETCH(bool, tableReport);
    QFETCH(bool, indexReport);
    serve("corvanet/RAZADADE.DBF", table, false);
    serve("corvanet/RAZADADE.MDX", index, true);
    if (!trusted) {
        online::TransferSettings settings = m_server->settings();
        settings.caFile.clear(); // the system's authorities, which never signed the test server
        // The assignment destroys the downloader that init() installed, so the new one must be
        // installed at once, before anything can start a transfer.
        m_downloader = std::make_unique<online::CurlDownloader>(settings);
        online::setDownloader(m_downloader.get());
    }
    start();
    // Listed after start(), so files that opening the program may create count as present before
    // the update.
    const QStringList names = namesInWorkDir();

    // Yes by Enter; each report closed by Enter, noting whether the table was open meanwhile.
    QList<bool> openDuringReports;
    // Runs while a report is on screen. It holds openDuringReports by reference, so it may be used
    // only while update() is running.
    const auto note = [&](QDialog *) {
        openDuringReports << CorvanetMain->CorvanetTable->Active();
    };
    // One entry for each box, in the order they appear: the question, the report on the table, the
    // report on the index. All three are queued before the click because the boxes come up while
    // it is being handled.
    MessageBoxSeam::pressKeyNext(Qt::Key_Return);
    MessageBoxSeam::pressKeyNext(Qt::Key_Return, note);
    MessageBoxSeam::pressKeyNext(Qt::Key_Return, note);
    QTest::mouseClick(CorvanetMain->UpdateButton, Qt::LeftButton);

    const auto records = MessageBoxSeam::takeRecords();
    // Exactly three boxes in every row: a failed table does not do away with the report on the
    // index.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].result, ui::mrYes);
    const QString expected[] = {
        tableReport
            ? QStringLiteral(
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.DBF")
            : QStringLiteral(
                  "Error while downloadinghttps://corvane.example.com/corvanet/RAZADADE.DBF"),
        indexReport
            ? QStringLiteral(
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.MDX")
            : QStringLiteral(
                  "Error while downloadinghttps://corvane.example.com/corvanet/RAZADADE.MDX"),
    };
    for (int i = 0; i < 2; ++i) {
        // Record 0 is the question, so the report on file i is record i + 1.
        QCOMPARE(records[i + 1].text, expected[i]);
        QCOMPARE(records[i + 1].caption, QStringLiteral("Corvane Archive"));
        QCOMPARE(records[i + 1].icon, ui::MessageIcon::None);
        QCOMPARE(records[i + 1].buttons, QStringList{QStringLiteral("OK")});
    }
    // The table is closed during both reports, so its files can be replaced. Two entries also
    // prove that note ran once for each report.
    QCOMPARE(openDuringReports, (QList<bool>{false, false}));

    // Both new files in place, or both old ones, whole; nothing left beside them.
    const bool installed = tableReport && indexReport;
    // One failure is enough to keep the old pair. With a 404 on the index the table was fetched
    // and reported complete, yet both old files must still be there, since a new table beside an
    // old index would not match.
    const FilePair &live = installed ? m_new : m_old;
    QVERIFY(onlinetest::readFile("RAZADADE.DBF") == live.table);
    QVERIFY(onlinetest::readFile("RAZADADE.MDX") == live.index);
    QCOMPARE(namesInWorkDir(), names);

    data::Table *articles = CorvanetMain->CorvanetTable;
    QVERIFY(articles->Active());
    QCOMPARE(articles->RecordCount(), installed ? 3 : 2);
    // The first row in key order: 20191104 is the third record of the new table but has its lowest
    // key, and 20180512 is the lowest of the old one.
    QCOMPARE(articles->FieldByName(QStringLiteral("KEY"))->AsString(),
             installed ? QStringLiteral("20191104") : QStringLiteral("20180512"));
    QCOMPARE(CorvanetMain->CorvanetGrid->model()->rowCount(), installed ? 3 : 2);
    // The label keeps the text it had at the start, after a successful update too, although the
    // new table holds no article of 05/2018.
    QCOMPARE(CorvanetMain->lastUpdate->text(), QStringLiteral("Last Update was on 05/2018"));
}

QTEST_MAIN(TestArchiveUpdate)
#include "TestArchiveUpdate.moc"

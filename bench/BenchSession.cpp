// SPDX-License-Identifier: MIT
#include "BenchSession.h"

#include <Application.h>
#include <CorvanetSearchUnit.h>
#include <MessageBox.h>
#include <StringField.h>
#include <Table.h>
#include <corvanetUnit.h>
#include <dbf/DbfFormat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// Opens what the benchmarks of one archive share and compares what they found with SQLite's
// answers. Session::of keeps a single session in g_session and replaces it when the row count
// changes; its accessors open each table, window or connection on the first call and hand the same
// one out afterwards. The session's constructor has to run first, because it sets the working
// directory from which bare table names are resolved. The expected rows come from SQLite, and both
// requireRows overloads end in compareRows. Failed checks throw through require, and guarded turns
// the exception into a recorded failure.
void warmFiles(const Dataset &data)
{
    // One buffer of 1 MiB serves all the files; what is read into it is thrown away.
    std::vector<char> buffer(size_t(1) << 20);
    for (const std::filesystem::path &path :
         {data.dbf, std::filesystem::path(data.dbf).replace_extension(".MDX"), data.sqlite}) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (!file)
            continue; // not made yet, or not part of this archive: the benchmark says what is missing
        // A read that does not fill the buffer ends the loop, at the end of the file or on an
        // error. A file of exactly 2 MiB takes three reads, the last returning 0.
        while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
        }
        std::fclose(file);
    }
}

namespace {

// Outlives the sessions, so failures from every archive add up to one count.
std::vector<std::string> g_failures;
std::unique_ptr<Session> g_session;

struct FieldSpec
{
    const char *name;
    int size;
};
// The same names and widths, in the same order, as kArticleFields in ArticleData.h; change both
// together.
constexpr FieldSpec kFields[] = {{"MO", 2},          {"YEAR", 4}, {"PAGE", 2},  {"TITLE", 254},
                                 {"SHORTTITLE", 50}, {"KEY", 10}, {"MONTH", 10}};

// Lets events run until ready() holds; false after ten seconds.
template <typename Ready> bool waitFor(Ready ready)
{
    // The condition is tested before the deadline, so a condition that already holds returns true
    // without running any event.
    QDeadlineTimer deadline(10000);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Waits twice: first until the window system reports the window active, then until the form's own
// activation has run, since that is what opens the tables.
void showAndActivate(ui::Form *form, const char *what)
{
    form->show();
    form->activateWindow();
    require(QTest::qWaitForWindowActive(form), std::string(what) + " did not become active");
    require(waitFor([form] { return form->hasBeenActivated(); }),
            std::string(what) + " ran no activation");
    // Runs the events the activation left queued, so that they do not fall into a timed loop.
    QCoreApplication::processEvents();
}

// Stops at the first unexpected record, so one message names one box even if several appeared.
void requireNoUnexpectedBox()
{
    for (const ui::MessageBoxSeam::Record &record : ui::MessageBoxSeam::takeRecords())
        require(!record.unexpected, "a message box appeared: " + record.text.toStdString());
}

} // namespace

void recordFailure(const std::string &what)
{
    g_failures.push_back(what);
    std::cerr << "CHECK FAILED: " << what << '\n';
}

int failureCount()
{
    return static_cast<int>(g_failures.size());
}

// An estimate from the phrase's share, not a count: 100000 rows with a share of 0.05 give 5000 and
// true, while a share of 0 gives false for any archive.
bool manyMatches(const Dataset &data, const SearchPhrase &phrase)
{
    return static_cast<double>(data.rows) * phrase.share >= 2000;
}

// The message is built by the caller before the check, even when ok holds, so an expression inside
// it must be valid in the good case too.
void require(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// Each failing path closes the descriptor itself, because the destructor does not run for an
// object whose constructor throws.
MappedFile::MappedFile(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot stat " + path.string() + ": " + std::strerror(error));
    }
    // mmap refuses a length of 0, so an empty file ends in the "cannot map" exception.
    m_size = static_cast<size_t>(st.st_size);
    void *map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed. The error is kept first and means
    // something only if mmap failed.
    const int error = errno;
    ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path.string() + ": " + std::strerror(error));
    ::madvise(map, m_size, MADV_SEQUENTIAL);
    m_data = static_cast<const uint8_t *>(map);
}

MappedFile::~MappedFile()
{
    ::munmap(const_cast<uint8_t *>(m_data), m_size);
}

// Archives are told apart by row count alone. A reference from an earlier call dangles once a call
// for another count has replaced the session.
Session &Session::of(const Dataset &data)
{
    if (!g_session || g_session->m_data.rows != data.rows) {
        // The old session must be gone before the new one is constructed: its destructor clears
        // the global search window, and the constructor moves the working directory.
        g_session.reset();
        // The constructor is private, so std::make_unique cannot be used here.
        g_session.reset(new Session(data));
    }
    return *g_session;
}

void Session::closeAll()
{
    g_session.reset();
}

Session::Session(const Dataset &data) : m_data(data)
{
    // This holds for the whole process; relative paths are resolved from here on against the
    // archive's folder.
    std::filesystem::current_path(m_data.dir);
}

Session::~Session()
{
    // The search window was made over the main window, so it goes before the application frees
    // that one. Deleting a null pointer is harmless when the windows were not opened.
    delete CorvanetSearch;
    CorvanetSearch = nullptr;
    m_application.reset(); // frees the main window, which closes its tables
    ui::MessageBoxSeam::reset();
}

engine::Table &Session::articles()
{
    if (!m_articles)
        m_articles = engine::Table::open(m_data.dbf.string(), "Key");
    return *m_articles;
}

engine::Table &Session::engineResults()
{
    if (!m_engineResults)
        m_engineResults = engine::Table::open(m_data.engineResults.string(), "KEY");
    return *m_engineResults;
}

// find returns a pointer into the column vector, so subtracting its start gives the index: a
// pointer to the fourth column gives 3.
size_t Session::titleColumn()
{
    const engine::DbfLayout &layout = articles().layout();
    const engine::DbfColumn *title = layout.find("TITLE");
    require(title != nullptr, "the article table has no TITLE");
    return static_cast<size_t>(title - layout.columns.data());
}

// Combines two sources: the counts and lengths come from the mapped header bytes, the title's
// place and width from the engine's layout.
TitleLayout Session::titleLayout()
{
    const MappedFile &file = mappedArticles();
    require(file.size() >= 32, "the article table's header is cut short");
    TitleLayout t;
    const uint8_t *h = file.data();
    t.recordCount = engine::get32(h + engine::dbf::kRecordCountOffset);
    t.headerLength = engine::get16(h + engine::dbf::kHeaderLengthOffset);
    t.recordLength = engine::get16(h + engine::dbf::kRecordLengthOffset);
    const engine::DbfColumn &title = articles().layout().columns[titleColumn()];
    t.titleOffset = title.offset;
    t.titleWidth = title.width;
    // Keeps a loop over the mapped titles inside the file. A header of 257 bytes and 100000
    // records of 333 bytes need 33300257 bytes. The sum is done in 64 bits because 13 million such
    // records already exceed 32.
    require(uint64_t(t.headerLength) + uint64_t(t.recordLength) * t.recordCount <= file.size(),
            "the article table's data file is shorter than its header says");
    return t;
}

// The fields are added while the table is still closed; the callers set it active afterwards.
std::unique_ptr<data::Table> makeLayerTable(const QString &name, const QString &file,
                                            const QString &tag)
{
    auto table = std::make_unique<data::Table>(name, file, tag);
    for (const FieldSpec &field : kFields)
        new data::StringField(table.get(), QString::fromLatin1(field.name),
                              field.size); // owned by the table
    return table;
}

data::Table &Session::layerArticles()
{
    if (!m_layerArticles) {
        m_layerArticles = makeLayerTable(QStringLiteral("LayerArticles"),
                                         QStringLiteral("RAZADADE.DBF"), QStringLiteral("Key"));
        m_layerArticles->setActive(true);
    }
    return *m_layerArticles;
}

data::Table &Session::layerResults()
{
    if (!m_layerResults) {
        m_layerResults = makeLayerTable(QStringLiteral("LayerResults"),
                                        QStringLiteral("LayerResults.DBF"), QStringLiteral("KEY"));
        m_layerResults->setActive(true);
    }
    return *m_layerResults;
}

// Later calls return at once, so the windows are set up once a session.
void Session::openWindows()
{
    if (m_application)
        return;
    // Forgets earlier records before strict mode starts, so that the check at the end sees this
    // setup's boxes.
    ui::MessageBoxSeam::reset();
    ui::MessageBoxSeam::setStrict(true);
    m_application = std::make_unique<ui::Application>();
    m_application->Initialize();
    m_application->setTitle(QStringLiteral("Corvane Archive"));
    m_application->CreateForm(CorvanetMain);
    require(CorvanetMain != nullptr, "the main window could not be made");
    showAndActivate(CorvanetMain, "the main window");
    require(CorvanetMain->CorvanetTable->Active(),
            "the main window did not open the article table");
    CorvanetSearch = new TCorvanetSearch(CorvanetMain);
    showAndActivate(CorvanetSearch, "the search window");
    require(CorvanetMain->SearchTable->Active(),
            "the search window did not open the results table");
    // Comes after both activations, so a box raised by either window fails the setup.
    requireNoUnexpectedBox();
}

SqliteDb &Session::sqlite()
{
    if (!m_sqlite)
        m_sqlite = std::make_unique<SqliteDb>(m_data.sqlite);
    return *m_sqlite;
}

const MappedFile &Session::mappedArticles()
{
    if (!m_mapped)
        m_mapped = std::make_unique<MappedFile>(m_data.dbf);
    return *m_mapped;
}

// Cached by the phrase's name, not its text, so names must be unique within a session.
int64_t Session::expectedMatches(const SearchPhrase &phrase)
{
    auto found = m_expected.find(phrase.name);
    if (found != m_expected.end())
        return found->second;
    SqliteStatement count = sqlite().prepare("SELECT count(*) FROM articles WHERE title LIKE ?1");
    // A % or _ in the phrase would act as a wildcard. SQLite's LIKE ignores case for ASCII letters
    // by default, as containsFolded does.
    count.bind(1, std::string("%") + phrase.text + "%");
    require(count.step(), "SQLite gave no count");
    return m_expected[phrase.name] = count.integer(0);
}

// The reference stays valid while the session lives, since adding to a std::map does not move its
// other entries.
const std::vector<std::string> &Session::expectedRows(const SearchPhrase &phrase)
{
    auto found = m_expectedRows.find(phrase.name);
    if (found != m_expectedRows.end())
        return found->second;
    SqliteStatement select =
        sqlite().prepare("SELECT key, title FROM articles WHERE title LIKE ?1");
    select.bind(1, std::string("%") + phrase.text + "%");
    std::vector<std::string> rows;
    while (select.step())
        rows.push_back(std::string(select.text(0)) + "|" + std::string(select.text(1)));
    // The query sets no order; compareRows needs this byte order on both sides.
    std::sort(rows.begin(), rows.end());
    return m_expectedRows[phrase.name] = std::move(rows);
}

namespace {

// Takes the lists by value because it sorts the rows; the keys must arrive in the order they were
// read.
void compareRows(std::vector<std::string> keys, std::vector<std::string> rows,
                 const std::vector<std::string> &expected, const std::string &what)
{
    // Equal neighbours pass, so duplicate keys are allowed.
    require(std::is_sorted(keys.begin(), keys.end()), what + " is not in the order of its key tag");
    // The sizes must agree before std::mismatch, which walks expected as far as rows reaches.
    require(rows.size() == expected.size(), what + " holds " + std::to_string(rows.size()) +
                                                " rows, SQLite finds " +
                                                std::to_string(expected.size()));
    std::sort(rows.begin(), rows.end());
    const auto [mine, theirs] = std::mismatch(rows.begin(), rows.end(), expected.begin());
    // The message is built on success as well, hence the tests before either iterator is
    // dereferenced.
    require(mine == rows.end(), what + " holds \"" + (mine == rows.end() ? "" : *mine) +
                                    "\" where SQLite finds \"" +
                                    (theirs == expected.end() ? "" : *theirs) + "\"");
}

} // namespace

void requireRows(engine::Table &results, const std::vector<std::string> &expected,
                 const std::string &what)
{
    const engine::DbfLayout layout = results.layout(); // copied: a change replaces it
    const engine::DbfColumn *key = layout.find("KEY");
    const engine::DbfColumn *title = layout.find("TITLE");
    require(key && title, what + " has no KEY or no TITLE");
    std::vector<std::string> keys;
    std::vector<std::string> rows;
    // One record buffer, overwritten on each pass; the field texts are taken out before the next
    // read.
    std::vector<uint8_t> image(results.recordLength());
    const uint64_t count = results.rowCount();
    for (uint64_t pos = 0; pos < count; ++pos) {
        results.readRecord(results.recnoAt(pos), image.data());
        keys.push_back(results.fieldUtf8(image.data(), *key));
        rows.push_back(keys.back() + "|" + results.fieldUtf8(image.data(), *title));
    }
    compareRows(std::move(keys), std::move(rows), expected, what);
}

// Builds the same "KEY|TITLE" lines as the engine overload, but through the table layer's row
// numbers and field objects.
void requireRows(const data::Table &results, const std::vector<std::string> &expected,
                 const std::string &what)
{
    const data::StringField *key = results.FieldByName(QStringLiteral("KEY"));
    const data::StringField *title = results.FieldByName(QStringLiteral("TITLE"));
    std::vector<std::string> keys;
    std::vector<std::string> rows;
    for (qint64 row = 0; row < results.RecordCount(); ++row) {
        keys.push_back(results.valueAt(row, key).toStdString());
        rows.push_back(keys.back() + "|" + results.valueAt(row, title).toStdString());
    }
    compareRows(std::move(keys), std::move(rows), expected, what);
}

bool containsFolded(const uint8_t *title, size_t width, std::string_view pattern)
{
    const size_t m = pattern.size();
    // An empty pattern matches nothing here, and a pattern longer than the field is refused before
    // the subtraction below could go negative.
    if (m == 0 || m > width)
        return false;
    const auto first = static_cast<uint8_t>(pattern[0]);
    const bool letter = first >= 'A' && first <= 'Z';
    // The last start at which the pattern still fits: width 254 and a pattern of 3 give title +
    // 251.
    const uint8_t *last = title + (width - m);
    for (const uint8_t *p = title; p <= last; ++p) {
        uint8_t c = *p;
        // Only a pattern that starts with a letter needs the text byte folded; 'a' (97) becomes
        // 'A' (65).
        if (letter && c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 32);
        if (c != first)
            continue;
        size_t i = 1;
        for (; i < m; ++i) {
            uint8_t d = p[i];
            if (d >= 'a' && d <= 'z')
                d = static_cast<uint8_t>(d - 32);
            if (d != static_cast<uint8_t>(pattern[i]))
                break;
        }
        // Reaching m means that no byte differed. For "AB" in "xaAb", the start at 'a' fails on
        // the following 'A', and the start at 'A' matches because 'b' folds to 'B'.
        if (i == m)
            return true;
    }
    return false;
}

// The summary finds its figures by rebuilding these names, as in
// BM_TitleSearch_Engine/rows:100000/phrase:rare, so a change of format must stay in this one
// place.
std::string benchmarkName(const std::string &operation, const std::string &variant, uint64_t rows,
                          const char *phrase)
{
    std::string name = "BM_" + operation + "_" + variant + "/rows:" + std::to_string(rows);
    if (phrase)
        name += std::string("/phrase:") + phrase;
    return name;
}

benchmark::internal::Benchmark *registerCase(const Case &c,
                                             void (*body)(benchmark::State &, const Case &),
                                             benchmark::TimeUnit unit)
{
    // The lambda holds its own copy of c, because the benchmark runs after the caller's Case may
    // be gone.
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
        c.name.c_str(), [c, body](benchmark::State &state) { body(state, c); });
    b->Unit(unit);
    // FigureReporter picks these two up by the names "min" and "max".
    b->ComputeStatistics(
        "min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics(
        "max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
    return b;
}

} // namespace bench

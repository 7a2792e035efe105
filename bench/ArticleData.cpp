// SPDX-License-Identifier: MIT
#include "ArticleData.h"

#include "SqliteDb.h"

#include <DbfTool.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;

namespace {

// Changing the generator changes this, so older caches are made again.
constexpr const char *kStamp = "corvane-bench-data 3 seed 19960301";
// Every ArticleMaker starts from this value, so two makers yield the same articles in the same
// order, and build relies on that. The number is also spelled out in kStamp: a change made only
// here would leave caches of the old seed counting as complete.
constexpr uint64_t kSeed = 19960301;

// Indexed by month minus one. The longest name, September, has nine letters and fits the MONTH
// column's width of ten.
constexpr std::array<const char *, 12> kMonths = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};

// Plain words; none holds a search phrase, nor "salt" or "marsh", so each phrase occurs only
// where the generator puts it and its share is known.
constexpr const char *kWords[] = {
    "a",
    "about",
    "account",
    "after",
    "against",
    "age",
    "air",
    "all",
    "an",
    "and",
    "annual",
    "answer",
    "archive",
    "around",
    "art",
    "at",
    "autumn",
    "back",
    "bank",
    "bay",
    "beach",
    "before",
    "bell",
    "between",
    "birds",
    "boat",
    "book",
    "border",
    "bread",
    "bridge",
    "brief",
    "building",
    "by",
    "canal",
    "castle",
    "cattle",
    "century",
    "change",
    "chapel",
    "children",
    "choir",
    "church",
    "city",
    "clock",
    "coast",
    "cold",
    "common",
    "council",
    "country",
    "craft",
    "cranes",
    "crossing",
    "dairy",
    "dance",
    "days",
    "debate",
    "district",
    "doctor",
    "early",
    "east",
    "editor",
    "election",
    "end",
    "estate",
    "evening",
    "fair",
    "family",
    "farm",
    "ferry",
    "field",
    "fire",
    "first",
    "fishing",
    "floods",
    "for",
    "forest",
    "forgotten",
    "founding",
    "from",
    "garden",
    "glass",
    "grain",
    "great",
    "guide",
    "hall",
    "harbour",
    "harvest",
    "heritage",
    "hill",
    "history",
    "home",
    "horses",
    "house",
    "in",
    "island",
    "journey",
    "keeper",
    "lake",
    "land",
    "language",
    "last",
    "late",
    "law",
    "letters",
    "library",
    "life",
    "light",
    "line",
    "local",
    "long",
    "lost",
    "making",
    "map",
    "meadow",
    "memory",
    "mill",
    "mine",
    "money",
    "morning",
    "music",
    "names",
    "new",
    "news",
    "night",
    "north",
    "notes",
    "of",
    "old",
    "on",
    "orchard",
    "our",
    "paper",
    "parish",
    "past",
    "people",
    "photographs",
    "piano",
    "pier",
    "place",
    "poems",
    "police",
    "port",
    "post",
    "press",
    "prices",
    "quarry",
    "railway",
    "rain",
    "reading",
    "records",
    "reform",
    "report",
    "return",
    "review",
    "river",
    "road",
    "roof",
    "rural",
    "school",
    "sea",
    "season",
    "second",
    "shop",
    "shore",
    "short",
    "small",
    "society",
    "song",
    "south",
    "spring",
    "square",
    "station",
    "stone",
    "story",
    "street",
    "summer",
    "survey",
    "teachers",
    "the",
    "theatre",
    "through",
    "tide",
    "timber",
    "to",
    "today",
    "tower",
    "town",
    "trade",
    "trains",
    "trees",
    "under",
    "valley",
    "village",
    "visit",
    "voices",
    "walk",
    "walls",
    "war",
    "water",
    "weather",
    "week",
    "west",
    "wind",
    "winter",
    "with",
    "women",
    "wool",
    "work",
    "workers",
    "year",
    "young",
    // Windows-1252 letters beyond ASCII (UTF-8 here; the table keeps them as single bytes).
    "café",
    "Zürich",
    "Besançon",
    "Århus",
    "Tromsø",
    "Málaga",
    "Göteborg",
    "Kraków",
    "Córdoba",
    "Nîmes",
    "Lübeck",
    "Genève",
    "Šibenik",
    "Reykjavík",
    "Œuvre",
    "naïve",
    "rôle",
    "façade",
    "crème",
    "señor",
    "Straße",
    "Ståhlberg",
    "Maëlle",
    "Józef",
    "Søren",
    "Lucía",
    "Théo",
    "Björn",
    "Noémie",
    "Raúl",
    "Žiga",
    "–",
};

// Entry i belongs to entry i of kPhraseForms, so both lists change together. title() tries the
// phrases in this order and stops at the first one drawn, so an earlier entry lowers the share of
// a later one a little: lighthouse is drawn only where market was not, which gives 0.95 * 0.0002 =
// 0.00019 of the titles.
const std::vector<SearchPhrase> kPhrases = {
    {"common", "market", 0.05},
    {"rare", "lighthouse", 0.0002},
    {"blank", "salt marsh", 0.01},
    {"never", "zeppelin", 0.0},
};

// The forms a phrase takes in a title: each still contains the phrase, a to z without case.
const std::vector<std::vector<const char *>> kPhraseForms = {
    {"market", "Market", "MARKET", "markets", "marketplace", "Supermarket"},
    {"lighthouse", "Lighthouse", "LIGHTHOUSE", "lighthouses"},
    {"salt marsh", "Salt Marsh", "salt marshes", "SALT MARSH", "Salt marshland"},
    {},
};

// Numbers are derived from the engine by plain arithmetic and not by the standard distributions,
// whose algorithms the standard leaves to each library. The data would otherwise differ between
// libraries in spite of the fixed seed.
class Random
{
public:
    explicit Random(uint64_t seed) : m_engine(seed) {}
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return m_engine() % n; }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }
    // A chance of 0 never holds, as unit() is at least 0. Each call uses up one engine output, so
    // adding, dropping or moving a call changes the articles that follow, and kStamp has to change
    // with it.
    bool chance(double p) { return unit() < p; }

private:
    std::mt19937_64
        m_engine; // fully specified by the standard, so every machine makes the same data
};

// Characters (not bytes) of UTF-8 text: every character the generator uses is one byte in
// Windows-1252, which is what the title's 254-character width counts.
size_t characters(std::string_view utf8)
{
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so only the byte that starts a
    // character counts: "café" has five bytes and gives 4.
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The first up to limit characters of text, cut back to a whole word when that leaves enough.
std::string cutTo(const std::string &text, size_t limit)
{
    if (characters(text) <= limit)
        return text;
    // end is a byte offset while n counts characters; the two drift apart as soon as a letter
    // beyond ASCII occurs.
    size_t end = 0;
    for (size_t n = 0; end < text.size() && n < limit; ++n) {
        ++end;
        // Takes in the continuation bytes of the character just entered, so the cut never splits
        // one.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    // The search includes the byte at end itself, so a word that stops exactly at the limit
    // survives: "river bank" with limit 5 has its blank at byte 5 and yields "river".
    const size_t blank = text.rfind(' ', end);
    // A blank in the first half would cost too much text, so the word is split instead: "a
    // marketplace" with limit 10 has its blank at byte 1, not beyond 5, and yields "a marketpl".
    if (blank != std::string::npos && blank > end / 2)
        end = blank;
    return text.substr(0, end);
}

// Changes only a leading a to z: "market" becomes "Market", while "1912" and "Århus" stay as they
// are. An empty word is left alone.
void capitalise(std::string &word)
{
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
}

// Can work byte by byte, because the bytes of a multi-byte UTF-8 character are all 0x80 or higher
// and so outside a to z: "café" becomes "CAFé".
void upperAscii(std::string &text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

// One row with its values as the UTF-8 text that is stored. Month and page are already padded with
// zeros here, so the CSV and the database get identical text.
struct Article
{
    std::string mo, year, page, title, shortTitle, key, month;
};

// A repeatable stream of articles. What next() returns depends only on the engine, the count and
// the ring of recent keys, so the n-th call gives the same article in each fresh maker.
class ArticleMaker
{
public:
    Article next()
    {
        Article a;
        int year, month, page;
        // The count is tested first because nothing can be repeated on the first call, where
        // below(0) would divide by zero. The smaller of count and ring size then keeps the pick
        // among the slots already filled.
        if (m_made > 0 && m_random.chance(0.1)) {
            // Several articles on one page of one issue: the key repeats.
            const auto &[y, m, p] =
                m_recent[m_random.below(std::min<uint64_t>(m_made, m_recent.size()))];
            year = y;
            month = m;
            page = p;
        } else {
            // Gives 1900 to 2025, both included.
            year = 1900 + static_cast<int>(m_random.below(126));
            month = 1 + static_cast<int>(m_random.below(12));
            const double r = m_random.unit();
            // Squaring pulls the draw towards 0: r = 0.5 gives 0.25 * 98 = 24.5 and so page 25,
            // which puts about half of these articles on pages 1 to 25. As r stays below 1, the
            // last page is 98 and two digits suffice.
            page = 1 + static_cast<int>(r * r * 98.0); // early pages hold more articles
        }
        // Slot m_made % 512 holds the oldest entry once the ring is full. A repeated key is
        // entered again, so one page can gather more than two articles.
        m_recent[m_made % m_recent.size()] = {year, month, page};
        ++m_made;

        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%02d", month);
        a.mo = buffer;
        a.year = std::to_string(year);
        std::snprintf(buffer, sizeof buffer, "%02d", page);
        a.page = buffer;
        // Year, month and page at fixed widths make text order the same as date and page order:
        // March 1912, page 7 gives "19120307". The eight characters fit the KEY column's ten.
        a.key = a.year + a.mo + a.page;
        a.month = kMonths[static_cast<size_t>(month - 1)];
        a.title = title(year);
        // Cut from the finished title, so it has the same letter case and is the title's own
        // beginning, within the 50 characters of SHORTTITLE.
        a.shortTitle = cutTo(a.title, 50);
        return a;
    }

private:
    // Draws words up to a random length, slips the phrase in and then settles the letter case. How
    // many numbers it draws varies with the title, but follows from the engine's state alone, so
    // the stream stays repeatable.
    std::string title(int year)
    {
        std::vector<std::string> tokens;
        std::string phrase;
        // The test of share also guards the phrase that has no forms: picking one for it would
        // call below(0).
        for (size_t i = 0; i < kPhrases.size() && phrase.empty(); ++i)
            if (kPhrases[i].share > 0 && m_random.chance(kPhrases[i].share)) {
                const auto &forms = kPhraseForms[i];
                phrase = forms[m_random.below(forms.size())];
            }
        const size_t target = 20 + m_random.below(181); // 20 to 200 characters
        // The phrase counts from the start, so a title that carries one keeps to the same target
        // length as the others.
        size_t length = characters(phrase);
        // The limit on tries ends the loop even if no drawn word fits the room that is left.
        for (int tries = 0; length < target && tries < 400; ++tries) {
            std::string word;
            // About three words in a hundred are years: half of them the article's own, the others
            // from 1850 to 2025.
            if (m_random.chance(0.03))
                word = std::to_string(
                    m_random.chance(0.5) ? year : 1850 + static_cast<int>(m_random.below(176)));
            else
                word = kWords[m_random.below(std::size(kWords))];
            if (m_random.chance(0.06))
                word += m_random.chance(0.7) ? "," : ":";
            // Includes the blank that will join the word, so length equals that of the joined
            // text: "market" (6) and "river," (6 + 1) make 13, as in "market river,".
            const size_t grows = characters(word) + (length ? 1 : 0);
            if (length + grows > target) {
                // From 20 characters on, a word that doesn't fit ends the title; below that
                // another is tried. With target 22 and length 18, "harvest" would need 8 more and
                // is passed over, while "bay" needs 4 and fills the title exactly.
                if (length >= 20)
                    break;
                continue;
            }
            tokens.push_back(std::move(word));
            length += grows;
        }
        // Put in as a single token, so the two words of "salt marsh" stay together. The + 1 allows
        // the place after the last word as well as the one before the first.
        if (!phrase.empty())
            tokens.insert(tokens.begin() + static_cast<long>(m_random.below(tokens.size() + 1)),
                          phrase);

        // One draw serves both tests below, so a title is never title case and shouted at once.
        // Between 0.35 and 0.96 only the first token is capitalised.
        const double style = m_random.unit();
        std::string text;
        for (size_t i = 0; i < tokens.size(); ++i) {
            std::string word = tokens[i];
            if (i == 0 || style < 0.35)
                capitalise(word); // sentence case, or title case for a third of the titles
            if (i)
                text += ' ';
            text += word;
        }
        if (style > 0.96)
            upperAscii(text); // shouted titles: the letters a to z only, as a typist's caps lock
        // A token carries at most one such mark, so removing one character is enough.
        if (!text.empty() && (text.back() == ',' || text.back() == ':'))
            text.pop_back();
        // A last bound: the target is at most 200 and each phrase form is shorter than the least
        // target of 20, so the text already fits.
        return cutTo(text, 200);
    }

    Random m_random{kSeed};
    uint64_t m_made = 0;
    std::array<std::tuple<int, int, int>, 512> m_recent{};
};

// A CSV field in double quotes, inner quotes doubled.
void writeField(std::ostream &out, const std::string &value)
{
    out << '"';
    for (char c : value) {
        if (c == '"')
            out << '"';
        out << c;
    }
    out << '"';
}

// The steady clock is never set back, so a change of the system time during a long build doesn't
// distort the figure.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the table tool inside this process with its output kept in memory. Any result but 0 becomes
// an exception with the tool's error text, which ends build before the stamp is written.
void runTool(const std::vector<std::string> &args)
{
    std::ostringstream out;
    std::ostringstream err;
    if (tools::DbfTool::main(args, out, err) != 0)
        throw std::runtime_error("table tool failed: " + err.str());
}

// Without --from there are no rows to load. The field list and the --ldid value are those of the
// article table, so the records of both have the same shape.
void makeResultsTable(const fs::path &path)
{
    runTool({"create", path.string(), "--fields", kArticleFields, "--tag", "KEY=KEY", "--ldid",
             "0x57"});
}

// Fills dir, which is the work folder and not yet the final place, so the paths in data are not
// used here; only the costs are stored there. The stamp must stay the last step: a folder left
// half made has none and doesn't count as complete.
void build(const fs::path &dir, uint64_t rows, Dataset &data)
{
    fs::create_directories(dir);
    const fs::path csv = dir / "articles.csv";
    const fs::path sqlitePath = dir / "articles.sqlite";

    auto start = std::chrono::steady_clock::now();
    {
        // The stream has a block of its own, so the file is closed before its cost is taken and
        // before the table tool reads it.
        std::ofstream out(csv, std::ios::binary);
        out << "MO,YEAR,PAGE,TITLE,SHORTTITLE,KEY,MONTH\n";
        ArticleMaker maker;
        for (uint64_t i = 0; i < rows; ++i) {
            const Article a = maker.next();
            for (const std::string *field :
                 {&a.mo, &a.year, &a.page, &a.title, &a.shortTitle, &a.key, &a.month}) {
                // Compares addresses, not text, so the comma is also written where another field
                // equals MO, as with month "07" and page "07".
                if (field != &a.mo)
                    out << ',';
                writeField(out, *field);
            }
            out << '\n';
        }
        // Flushed before the test, since a full disk may show only when the buffered bytes are
        // written.
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + csv.string());
    }
    data.csvSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    runTool({"create", (dir / "RAZADADE.DBF").string(), "--fields", kArticleFields, "--tag",
             "Key=KEY", "--ldid", "0x57", "--from", csv.string()});
    // Taken before the results tables are made, so it covers the article table and its index
    // alone.
    data.toolSeconds = secondsSince(start);
    makeResultsTable(dir / "Search.DBF");
    makeResultsTable(dir / "LayerResults.DBF");
    makeResultsTable(dir / "EngineResults.DBF");

    // The same rows in the same order (rowid = record number), made again from the seed rather
    // than read back from the CSV, so the CSV reader of the tool is the only one involved.
    start = std::chrono::steady_clock::now();
    {
        // The connection ends with this block, before the cost is taken and before the folder is
        // renamed.
        SqliteDb db(sqlitePath, true);
        const char *columns =
            "(mo TEXT, year TEXT, page TEXT, title TEXT, shorttitle TEXT, key TEXT, month TEXT)";
        db.exec((std::string("CREATE TABLE articles ") + columns + "; CREATE TABLE results " +
                 columns + ";")
                    .c_str());
        // Without a transaction around the loop SQLite would commit after each row, which would
        // take up most of the time.
        db.exec("BEGIN");
        // Declared after db and therefore destroyed before it, so the statement never outlives its
        // connection.
        SqliteStatement insert =
            db.prepare("INSERT INTO articles VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        ArticleMaker maker;
        for (uint64_t i = 0; i < rows; ++i) {
            const Article a = maker.next();
            insert.bind(1, a.mo);
            insert.bind(2, a.year);
            insert.bind(3, a.page);
            insert.bind(4, a.title);
            insert.bind(5, a.shortTitle);
            insert.bind(6, a.key);
            insert.bind(7, a.month);
            // The statement is parsed once; reset makes it ready for the next row's values.
            insert.step();
            insert.reset();
        }
        // The indexes are built once the rows are in, which costs less than updating them with
        // each insert. ANALYZE comes after the commit and gives the query planner its statistics.
        db.exec("CREATE INDEX articles_key ON articles(key); CREATE INDEX results_key ON "
                "results(key); COMMIT; "
                "ANALYZE;");
    }
    data.sqliteSeconds = secondsSince(start);

    // prepareDataset reads the three numbers back in this order when it reuses the archive.
    std::ofstream timings(dir / "timings.txt");
    timings << data.csvSeconds << ' ' << data.toolSeconds << ' ' << data.sqliteSeconds << '\n';
    std::ofstream stamp(dir / "complete");
    stamp << kStamp << " rows " << rows << '\n';
    if (!stamp.flush())
        throw std::runtime_error("cannot write the stamp in " + dir.string());
}

// The whole line has to match, for instance "corvane-bench-data 3 seed 19960301 rows 1000". A
// missing folder, an empty stamp, another generator or another row count gives false and no
// exception.
bool complete(const fs::path &dir, uint64_t rows)
{
    std::ifstream in(dir / "complete");
    std::string line;
    return std::getline(in, line) && line == std::string(kStamp) + " rows " + std::to_string(rows);
}

} // namespace

// The list is filled while this unit's static objects are set up, so initialisers in other units
// can't count on it. After that it stays unchanged until the program ends.
const std::vector<SearchPhrase> &searchPhrases()
{
    return kPhrases;
}

Dataset prepareDataset(const fs::path &cacheRoot, uint64_t rows)
{
    Dataset data;
    data.rows = rows;
    // The paths name the final folder in both outcomes below, although a new archive is first made
    // elsewhere.
    data.dir = cacheRoot / ("rows-" + std::to_string(rows));
    data.csv = data.dir / "articles.csv";
    data.dbf = data.dir / "RAZADADE.DBF";
    data.results = data.dir / "Search.DBF";
    data.layerResults = data.dir / "LayerResults.DBF";
    data.engineResults = data.dir / "EngineResults.DBF";
    data.sqlite = data.dir / "articles.sqlite";

    // A reused archive reports what it cost when it was made. If timings.txt can't be opened the
    // costs stay 0 and the archive is used all the same.
    if (complete(data.dir, rows)) {
        data.reused = true;
        std::ifstream timings(data.dir / "timings.txt");
        timings >> data.csvSeconds >> data.toolSeconds >> data.sqliteSeconds;
        return data;
    }
    fs::create_directories(cacheRoot);
    // Made aside and renamed into place whole, so a reader never sees half an archive and two
    // processes making the same one do not meet.
    const fs::path work =
        cacheRoot / ("rows-" + std::to_string(rows) + ".tmp-" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process number may have left behind.
    fs::remove_all(work);
    try {
        build(work, rows, data);
        std::error_code ec;
        // A rename can't replace a folder that holds files, so an outdated one has to go first. A
        // complete one stays: another process finished it in the meantime.
        if (fs::exists(data.dir) && !complete(data.dir, rows))
            fs::remove_all(data.dir); // made by an older generator
        // Failure comes back as a code because it is an expected outcome when another process was
        // faster.
        fs::rename(work, data.dir, ec);
        // If the other archive is complete, this copy is dropped and that one used; the fixed seed
        // makes their rows equal. The costs in data remain those of this process's own build.
        if (ec) {
            fs::remove_all(work);
            if (!complete(data.dir, rows))
                throw std::runtime_error("cannot move " + work.string() +
                                         " into place: " + ec.message());
        }
    } catch (...) {
        // An exception from the clean-up would take the place of the one being passed on, so its
        // errors go into a code that nobody reads.
        std::error_code ignored;
        fs::remove_all(work, ignored);
        throw;
    }
    return data;
}

} // namespace bench

// SPDX-License-Identifier: MIT
// The libcurl downloader and the table update against a local HTTPS server with its own
// certificate authority, answering for the publisher host.
#include "online/CurlDownloader.h"
#include "online/Addresses.h"
#include "online/HttpsTestServer.h"
#include "online/ScratchDir.h"
#include "online/TablePairUpdate.h"
#include "online/UpdateTexts.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using onlinetest::HttpsTestServer;
using onlinetest::readFile;
using onlinetest::ScratchDir;
using onlinetest::writeFile;

// Runs downloads through CurlDownloader against a local HTTPS server and checks the result, the
// kind of failure and what is left in the target folder. The first fixture keeps one server for
// its suite and refills the served files before each test, so a test may replace or remove them.
// The address path selects how the server behaves, such as stalling or hiding the size, while
// limits are changed in a copy of the server's settings. The second fixture builds on the first
// and passes its downloads through TablePairUpdate, comparing the reports and the pair of files on
// disk.
const std::string kHost = "https://corvane.example.com";

// Every byte value, in a file big enough to take several reads.
std::string binaryContent(char first)
{
    // The multiplier 131 is odd, so each block of 256 bytes holds every value once, and i / 256
    // shifts the next block by one. Byte 256 is therefore 1 where byte 0 was 0, and a lost or
    // repeated block shows up in a comparison.
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    // Written over the pattern last: the checks in runUpdate() tell a table from an index by this
    // byte.
    bytes[0] = first;
    return bytes;
}

// The names in folder, sorted.
std::vector<std::string> namesIn(const std::string &folder)
{
    // Dot files are listed too, so a hidden temporary file left by a download is noticed. The
    // iterator has no fixed order, hence the sort before a comparison with a literal list.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A listening socket on 127.0.0.1 that never accepts: connections complete, nothing answers.
class SilentPeer
{
public:
    // Leaves the port at 0 so that the kernel picks a free one, then reads the choice back with
    // getsockname. The kernel completes connections waiting in the listen queue without an accept,
    // so a client gets connected and then waits for a TLS answer.
    SilentPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Goes in as the size of the buffer and is written by getsockname, so it can't be const.
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Holds one server for the whole suite, because starting it means making keys and launching a
// process. A derived fixture inherits the static functions: its suite builds a new server in the
// same pointer after the earlier suite has reset it. The scratch folder, by contrast, is new for
// each test.
class CurlDownloaderTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<HttpsTestServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        // Put back before each test, since tests on the derived fixture overwrite the index or
        // remove the table on the shared server.
        s_server->putFile("corvanet/RAZADADE.DBF", binaryContent('\x8b'));
        s_server->putFile("corvanet/RAZADADE.MDX", binaryContent('\x02'));
        // Small enough to arrive, even at 200 bytes a second, well within the whole-transfer
        // limit: only the low-speed rule can stop it.
        s_server->putFile("corvanet/SMALL.DBF", binaryContent('\x8b').substr(0, 1600));
    }

    static std::unique_ptr<HttpsTestServer> s_server;
    ScratchDir m_dir;
};

std::unique_ptr<HttpsTestServer> CurlDownloaderTest::s_server;

// Checks that an existing file is replaced completely, both directly and after a redirect that
// stays on https.
TEST_F(CurlDownloaderTest, StoresTheWholeFileOverTheOldOne)
{
    struct Case
    {
        const char *name;
        std::string address;
    };
    const Case cases[] = {
        {"direct", kHost + "/corvanet/RAZADADE.DBF"},
        {"redirected to https", kHost + "/redirect-https/RAZADADE.DBF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = m_dir.file("RAZADADE.DBF");
        writeFile(destination, "old table");
        online::CurlDownloader downloader(s_server->settings());

        EXPECT_TRUE(downloader.download(c.address, destination)) << downloader.lastError();
        EXPECT_EQ(downloader.lastFailure(), online::DownloadFailure::None);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200000 bytes of binary
        // data.
        EXPECT_TRUE(readFile(destination) == binaryContent('\x8b'));
        // The listing holds one name only if no partial download was left beside the destination.
        EXPECT_EQ(m_dir.entries(), std::vector<std::string>{"RAZADADE.DBF"});
    }
}

// Takes one case for each way a transfer can go wrong and expects a specific failure kind, with
// the old file intact each time.
TEST_F(CurlDownloaderTest, FailureLeavesTheDestinationUntouched)
{
    // Must outlive the loop: one case captures it by reference and connects to its port.
    SilentPeer silent;
    struct Case
    {
        const char *name;
        std::string address;
        std::function<void(online::TransferSettings &)> adjust;
        online::DownloadFailure expected;
    };
    const auto keep = [](online::TransferSettings &) {};
    // The timeout cases rest on the short limits from settings(). SMALL.DBF has 1600 bytes, which
    // take 8 seconds at 200 bytes a second; that is inside the 20 seconds for the whole transfer
    // but below the low-speed limit of 1024. In the last case 200000 bytes meet a limit of 100000
    // without an announced size, so the excess can only be noticed while data arrives.
    const Case cases[] = {
        {"missing file (404)", kHost + "/corvanet/MISSING.DBF", keep,
         online::DownloadFailure::HttpStatus},
        {"server closes mid-transfer", kHost + "/truncated/RAZADADE.DBF", keep,
         online::DownloadFailure::Transfer},
        {"server stalls mid-transfer", kHost + "/stall/RAZADADE.DBF", keep,
         online::DownloadFailure::Timeout},
        {"server trickles 200 bytes a second", kHost + "/trickle/SMALL.DBF", keep,
         online::DownloadFailure::Timeout},
        {"server accepts and says nothing", kHost + "/corvanet/RAZADADE.DBF",
         [&](online::TransferSettings &s) {
             s.publisherServer = "127.0.0.1:" + std::to_string(silent.port());
         },
         online::DownloadFailure::Timeout},
        {"certificate of an unknown authority", kHost + "/corvanet/RAZADADE.DBF",
         [](online::TransferSettings &s) { s.caFile.clear(); },
         online::DownloadFailure::Certificate},
        {"redirect to plain http", kHost + "/redirect-http/RAZADADE.DBF", keep,
         online::DownloadFailure::Protocol},
        {"plain http address", "http://corvane.example.com/corvanet/RAZADADE.DBF", keep,
         online::DownloadFailure::Protocol},
        {"larger than allowed", kHost + "/corvanet/RAZADADE.DBF",
         [](online::TransferSettings &s) { s.maxBytes = 1000; }, online::DownloadFailure::TooLarge},
        {"larger than allowed, its size not announced", kHost + "/unsized/200000",
         [](online::TransferSettings &s) { s.maxBytes = 100000; },
         online::DownloadFailure::TooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = m_dir.file("RAZADADE.DBF");
        writeFile(destination, "old table");
        // A copy for this case alone, so an adjustment such as a cleared caFile doesn't reach the
        // next one.
        online::TransferSettings settings = s_server->settings();
        c.adjust(settings);
        online::CurlDownloader downloader(settings);

        EXPECT_FALSE(downloader.download(c.address, destination));
        EXPECT_EQ(downloader.lastFailure(), c.expected) << downloader.lastError();
        // Covers failures in the middle of a transfer as well: bytes already received must not
        // have reached the destination.
        EXPECT_EQ(readFile(destination), "old table");
        EXPECT_EQ(m_dir.entries(), std::vector<std::string>{"RAZADADE.DBF"});
    }
}

// The counterpart of the stall and trickle cases: the low-speed rule must not stop a transfer that
// merely takes long.
TEST_F(CurlDownloaderTest, SlowButSteadyTransferIsNotCutShort)
{
    // About three seconds at 64 KiB a second: several times the low-speed window, always above
    // its limit.
    const std::string destination = m_dir.file("RAZADADE.DBF");
    writeFile(destination, "old table");
    // At 64 KiB a second the 200000 bytes need about 3.05 seconds, which also leaves the 20-second
    // total limit far away.
    online::CurlDownloader downloader(s_server->settings());

    EXPECT_TRUE(downloader.download(kHost + "/slow/RAZADADE.DBF", destination))
        << downloader.lastError();
    EXPECT_TRUE(readFile(destination) == binaryContent('\x8b'));
    EXPECT_EQ(m_dir.entries(), std::vector<std::string>{"RAZADADE.DBF"});
}

// Guards the default maxBytes against being lowered below 300 MiB.
TEST_F(CurlDownloaderTest, ArchiveLargerThanTheFormerLimitArrives)
{
    // 300 MiB: more than the 256 MiB the downloader once allowed, less than a million-row archive.
    constexpr std::uint64_t kSize = std::uint64_t{300} << 20;
    const std::string destination = m_dir.file("RAZADADE.DBF");
    online::TransferSettings settings = s_server->settings();
    // settings() leaves this field at its default. Assigning it here ties the test to that default
    // even if settings() gets a smaller limit of its own. The total limit stays at 20 seconds, so
    // the 300 MiB must arrive at 15 MiB a second or more.
    settings.maxBytes = online::TransferSettings{}.maxBytes;
    online::CurlDownloader downloader(settings);

    EXPECT_TRUE(downloader.download(kHost + "/sized/" + std::to_string(kSize), destination))
        << downloader.lastError();
    // Only the size is compared, which avoids reading 300 MiB into memory.
    EXPECT_EQ(std::filesystem::file_size(destination), kSize);
    EXPECT_EQ(m_dir.entries(), std::vector<std::string>{"RAZADADE.DBF"});
}

// Needs a file system of known size, so it mounts a small one and is skipped, with the reason,
// where that isn't possible.
TEST_F(CurlDownloaderTest, ResourceThatWouldNotFitInTheFreeSpaceIsRefused)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    testsupport::SmallFileSystem disk(8 * kMiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    struct Case
    {
        const char *name;
        std::string path;
        online::DownloadFailure expected; // None: stored
    };
    const auto bytes = [](std::uint64_t n) { return std::to_string(n); };
    // With 8 MiB in all and a margin of 1 MiB, 12 MiB can't fit at all, 7.5 MiB fits alone but not
    // as 8.5 with the margin, and 5 MiB needs 6 and passes. Each size comes once announced and
    // once not, because an unannounced one can't be refused before data arrives.
    const Case cases[] = {
        {"announced, more than the disk holds", "/sized/" + bytes(12 * kMiB),
         online::DownloadFailure::NoSpace},
        {"announced, fits the disk but not with the margin", "/sized/" + bytes(7 * kMiB + kMiB / 2),
         online::DownloadFailure::NoSpace},
        {"not announced, more than the disk holds", "/unsized/" + bytes(12 * kMiB),
         online::DownloadFailure::NoSpace},
        {"not announced, fits the disk but not with the margin",
         "/unsized/" + bytes(7 * kMiB + kMiB / 2), online::DownloadFailure::NoSpace},
        {"announced, fits with the margin", "/sized/" + bytes(5 * kMiB),
         online::DownloadFailure::None},
        {"not announced, fits with the margin", "/unsized/" + bytes(5 * kMiB),
         online::DownloadFailure::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = disk.file("RAZADADE.DBF");
        writeFile(destination, "old table");
        online::TransferSettings settings = s_server->settings();
        // The margin and the interval are set here so that the outcome depends on the case sizes
        // and not on the defaults.
        settings.freeSpaceMargin = kMiB;
        settings.freeSpaceInterval = 256 * 1024;
        online::CurlDownloader downloader(settings);

        const bool stored = downloader.download(kHost + c.path, destination);
        EXPECT_EQ(downloader.lastFailure(), c.expected) << downloader.lastError();
        if (c.expected == online::DownloadFailure::None) {
            EXPECT_TRUE(stored);
            // Both cases that fit use 5 MiB; one of another size would need its expected size in
            // Case.
            EXPECT_EQ(std::filesystem::file_size(destination), 5 * kMiB);
        } else {
            EXPECT_FALSE(stored);
            EXPECT_TRUE(readFile(destination) == "old table");
        }
        EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"RAZADADE.DBF"});
        // Frees the space for the next case. A stored 5 MiB file would leave at most 3 MiB, and
        // the second 5 MiB case would then be refused.
        std::filesystem::remove(destination);
    }
}

// The parent folder doesn't exist, so the failure is local and not one of the network. An
// exception leaving download() would fail the test.
TEST_F(CurlDownloaderTest, UnwritableDestinationFailsWithoutThrowing)
{
    online::CurlDownloader downloader(s_server->settings());
    EXPECT_FALSE(downloader.download(kHost + "/corvanet/RAZADADE.DBF",
                                     m_dir.file("no-such-folder/RAZADADE.DBF")));
    EXPECT_EQ(downloader.lastFailure(), online::DownloadFailure::LocalFile);
}

// The update as the main window runs it: two downloads into the staging folder, each checked
// and reported, the pair installed only when both are good.
class UpdateAgainstServerTest : public CurlDownloaderTest
{
protected:
    // The usual run: the scratch folder with the server's own limits. The disk-space test calls
    // the other overload with its own folder and margin.
    std::vector<std::string> runUpdate() { return runUpdate(m_dir.path(), s_server->settings()); }
    std::vector<std::string> runUpdate(const std::string &folder,
                                       const online::TransferSettings &settings)
    {
        // Simple stand-ins for the table checks: a dBase IV table starts with 0x8B, an MDX with
        // 0x02.
        const auto isTable = [](const std::string &table) { return readFile(table)[0] == '\x8b'; };
        const auto isIndex = [](const std::string &, const std::string &index) {
            return readFile(index)[0] == '\x02';
        };
        online::CurlDownloader downloader(settings);
        std::vector<std::string> reports;
        online::TablePairUpdate update(folder + "/RAZADADE.DBF", folder + "/RAZADADE.MDX");
        const std::string dbf = online::tableFileAddress();
        // The download is an argument of acceptTable(), so it has finished and its result is known
        // before the staged file is checked.
        reports.push_back(online::downloadReport(
            dbf, update.acceptTable(downloader.download(dbf, update.stagedTable()), isTable)));
        // Runs whatever became of the table, so the caller gets two reports, table first.
        const std::string mdx = online::indexFileAddress();
        reports.push_back(online::downloadReport(
            mdx, update.acceptIndex(downloader.download(mdx, update.stagedIndex()), isIndex)));
        return reports;
    }

    void SetUp() override
    {
        // The base must run first to restore the served files; only then is the old local pair
        // written for the update to replace or keep.
        CurlDownloaderTest::SetUp();
        writeFile(m_dir.file("RAZADADE.DBF"), "old table");
        writeFile(m_dir.file("RAZADADE.MDX"), "old index");
    }

    // Comparing the folder listing as well makes a staging folder left behind by the update fail
    // the test.
    void expectOldPair()
    {
        EXPECT_EQ(readFile(m_dir.file("RAZADADE.DBF")), "old table");
        EXPECT_EQ(readFile(m_dir.file("RAZADADE.MDX")), "old index");
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"RAZADADE.DBF", "RAZADADE.MDX"}));
    }
};

// The normal path: both checks pass, so both old files are replaced and no staging remains.
TEST_F(UpdateAgainstServerTest, BothFilesServedInstallsThePair)
{
    EXPECT_EQ(runUpdate(),
              (std::vector<std::string>{
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.DBF",
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.MDX"}));
    EXPECT_TRUE(readFile(m_dir.file("RAZADADE.DBF")) == binaryContent('\x8b'));
    EXPECT_TRUE(readFile(m_dir.file("RAZADADE.MDX")) == binaryContent('\x02'));
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"RAZADADE.DBF", "RAZADADE.MDX"}));
}

// The transfer itself succeeds here; the page is refused because it starts with '<' and not with
// 0x02. The table is still reported as complete, since its report comes before the index is
// judged, yet it isn't installed.
TEST_F(UpdateAgainstServerTest, HtmlPageServedWithStatus200IsRefusedAndOldPairStays)
{
    s_server->putFile("corvanet/RAZADADE.MDX",
                      "<html><body><form>Please log in</form></body></html>");
    EXPECT_EQ(runUpdate(),
              (std::vector<std::string>{
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.DBF",
                  "Error while downloadinghttps://corvane.example.com/corvanet/RAZADADE.MDX"}));
    expectOldPair();
}

// The index passes its check because that check ignores the table path, but a good index alone
// must not be installed.
TEST_F(UpdateAgainstServerTest, MissingTableKeepsOldPairAndStillFetchesTheIndex)
{
    s_server->removeFile("corvanet/RAZADADE.DBF");
    EXPECT_EQ(runUpdate(),
              (std::vector<std::string>{
                  "Error while downloadinghttps://corvane.example.com/corvanet/RAZADADE.DBF",
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.MDX"}));
    expectOldPair();
}

// The table needs 3.5 MiB plus the 1 MiB margin on a 4 MiB disk and is refused, while the
// 200000-byte index still fits.
TEST_F(UpdateAgainstServerTest, TableThatWouldNotFitOnTheDiskIsReportedAndOldPairStays)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    testsupport::SmallFileSystem disk(4 * kMiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    writeFile(disk.file("RAZADADE.DBF"), "old table");
    writeFile(disk.file("RAZADADE.MDX"), "old index");
    // Filled with the table marker so that the content check would accept it and only the lack of
    // space can refuse it.
    std::string table(3 * kMiB + kMiB / 2, '\x8b');
    s_server->putFile("corvanet/RAZADADE.DBF", table);
    online::TransferSettings settings = s_server->settings();
    settings.freeSpaceMargin = kMiB;

    EXPECT_EQ(runUpdate(disk.path(), settings),
              (std::vector<std::string>{
                  "Error while downloadinghttps://corvane.example.com/corvanet/RAZADADE.DBF",
                  "Download complete for https://corvane.example.com/corvanet/RAZADADE.MDX"}));
    // expectOldPair() looks in the scratch folder, so the same checks are spelled out for the
    // small disk.
    EXPECT_EQ(readFile(disk.file("RAZADADE.DBF")), "old table");
    EXPECT_EQ(readFile(disk.file("RAZADADE.MDX")), "old index");
    EXPECT_EQ(namesIn(disk.path()), (std::vector<std::string>{"RAZADADE.DBF", "RAZADADE.MDX"}));
}

} // namespace

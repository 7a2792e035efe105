// SPDX-License-Identifier: MIT
// The libcurl download of one address into one file, replaced only by a whole, synced copy (see
// CurlDownloader.h).
#include "online/CurlDownloader.h"

#include "online/Addresses.h"
#include "online/FileSync.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace online {

namespace {

// Downloads a resource over https into a temporary file beside its destination and renames it into
// place only after a complete answer with status 200. download clears the last result and turns
// exceptions into a recorded failure; transfer creates the file, sets the options, runs libcurl
// and installs the file, in that order. libcurl delivers the data to writeToFile, which shares a
// Sink with transfer for the byte count and the cause of a stop. A failure before the install
// leaves the old destination as it was.
struct CurlCleanup
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct SlistCleanup
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, SlistCleanup>;

// libcurl's global state is set up once, before the first handle, and kept for the whole run.
bool curlReady()
{
    // The static keeps the first result, so a failed set-up is not tried again and every later
    // transfer fails too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Takes the error number as a parameter because errno may have changed by the time the message is
// made.
std::string systemError(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// A new file ".<name>.<random>" beside the destination, removed again unless it was renamed
// over the destination. Created with mode 0666 so the umask gives it the usual permissions.
class TemporaryFile
{
public:
    // Does not throw when the file cannot be created; the caller must check isOpen and then read
    // error.
    explicit TemporaryFile(const std::string &destination) : m_destination(destination)
    {
        const std::string dir = directoryOf(destination);
        const auto slash = destination.find_last_of('/');
        const std::string name =
            slash == std::string::npos ? destination : destination.substr(slash + 1);
        // A destination ending in a slash, such as "data/", names a folder and leaves no file
        // name.
        if (name.empty()) {
            m_error = EISDIR;
            return;
        }
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device seed;
        std::mt19937 random(seed());
        // sizeof counts the closing NUL: 36 characters make 37, so the last index is 35 and the
        // NUL is never picked.
        std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path = dir + "/." + name + ".";
            for (int i = 0; i < 8; ++i)
                path += kLetters[pick(random)];
            // O_EXCL makes the call fail on a name already in use instead of opening that file,
            // and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
            m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_path = std::move(path);
                return;
            }
            // Only a name clash is worth another random name; other errors, such as a missing
            // folder, would come back each time.
            if (errno != EEXIST)
                break;
        }
        m_error = errno;
    }

    ~TemporaryFile()
    {
        // After a successful install both tests fail, so the installed file is neither closed
        // twice nor removed.
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    // A copy would close the same descriptor and remove the same path a second time.
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // The bytes of the file's file system that an unprivileged program may still take.
    bool freeBytes(std::uint64_t &bytes)
    {
        struct statvfs info;
        if (::fstatvfs(m_fd, &info) != 0) {
            m_error = errno;
            return false;
        }
        bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        return true;
    }
    int error() const { return m_error; }

    bool write(const char *data, size_t length)
    {
        // One call may take only part of the data: if 10000 of 16384 bytes are written, the loop
        // goes on with the other 6384. A call interrupted by a signal is repeated.
        while (length > 0) {
            const ssize_t n = ::write(m_fd, data, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    // Syncs and closes the file, then renames it over the destination and syncs the directory.
    bool install()
    {
        // The contents must reach the disk before the rename, or a power loss could leave the
        // final name on an incomplete file.
        int rc;
        do
            rc = ::fsync(m_fd);
        while (rc != 0 && errno == EINTR);
        const int closed = ::close(m_fd);
        // Cleared whatever close returned, so the destructor does not close a number that may have
        // been reused by then.
        m_fd = -1;
        // A failed sync or close stops the test before the rename, so the destination keeps its
        // old contents.
        if (rc != 0 || closed != 0 || !renameDurably(m_path, m_destination)) {
            m_error = errno;
            return false;
        }
        // The temporary name is gone after the rename, so the destructor has nothing to remove.
        m_path.clear();
        return true;
    }

private:
    std::string m_destination;
    // Empty while there is no temporary file to remove: before a successful open and after the
    // install.
    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
};

// Where the body goes, and the two limits it keeps: at most maxBytes in all, and the free space
// of the file system with the margin to spare.
struct Sink
{
    TemporaryFile *file = nullptr;
    CURL *handle = nullptr;
    const TransferSettings *settings = nullptr;
    std::uint64_t written = 0;
    std::uint64_t allowed = 0;     // bytes the file may hold in all, as last measured
    std::uint64_t nextMeasure = 0; // the count written at which the free space is measured again
    curl_off_t announced = -1;     // the size the server announced (-1: none)
    DownloadFailure stop = DownloadFailure::None;
    std::string why; // the words for the failure that stopped it
};

bool measureFreeSpace(Sink &sink)
{
    std::uint64_t free = 0;
    if (!sink.file->freeBytes(free))
        return false;
    // The file's own blocks are taken already, so what it may hold is what it holds plus the rest.
    const std::uint64_t margin = sink.settings->freeSpaceMargin;
    sink.allowed = sink.written + (free > margin ? free - margin : 0);
    sink.nextMeasure = sink.written + std::max<std::uint64_t>(sink.settings->freeSpaceInterval, 1);
    return true;
}

size_t writeToFile(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t length = size * count;
    // Anything but length makes libcurl stop with CURLE_WRITE_ERROR.
    const auto stop = [sink](DownloadFailure failure, std::string why) {
        sink->stop = failure;
        sink->why = std::move(why);
        return size_t{0};
    };
    if (sink->written == 0 && curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                                &sink->announced) != CURLE_OK)
        sink->announced = -1;
    // With an announced size the whole of it is judged at the first byte, so that a file that
    // cannot fit is refused before it fills the disk.
    const std::uint64_t total = sink->written + length;
    const std::uint64_t needed =
        sink->announced > 0 ? std::max(total, static_cast<std::uint64_t>(sink->announced)) : total;
    if (needed > sink->settings->maxBytes)
        return stop(DownloadFailure::TooLarge, "the resource is larger than allowed");
    if (sink->written >= sink->nextMeasure && !measureFreeSpace(*sink))
        return stop(DownloadFailure::LocalFile,
                    systemError("cannot measure the free space beside the destination",
                                sink->file->error()));
    if (needed > sink->allowed)
        return stop(DownloadFailure::NoSpace,
                    "the resource does not fit in the free space beside the destination");
    if (!sink->file->write(data, length)) {
        const int error = sink->file->error();
        return stop(error == ENOSPC || error == EDQUOT ? DownloadFailure::NoSpace
                                                       : DownloadFailure::LocalFile,
                    systemError("cannot write the temporary file", error));
    }
    sink->written = total;
    return length;
}

// Sorts libcurl's codes into the failures callers see; an unlisted code counts as Transfer. A
// write error gets here only when neither Sink flag was set, since transfer looks at those first.
DownloadFailure classify(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return DownloadFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return DownloadFailure::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return DownloadFailure::Certificate;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_URL_MALFORMAT:
        return DownloadFailure::Protocol;
    case CURLE_HTTP_RETURNED_ERROR:
        return DownloadFailure::HttpStatus;
    case CURLE_OPERATION_TIMEDOUT:
        return DownloadFailure::Timeout;
    case CURLE_WRITE_ERROR:
        return DownloadFailure::LocalFile;
    case CURLE_FILESIZE_EXCEEDED:
        return DownloadFailure::TooLarge;
    default:
        return DownloadFailure::Transfer;
    }
}

} // namespace

CurlDownloader::CurlDownloader(TransferSettings settings) : m_settings(std::move(settings)) {}

// Returns false in every case, so a caller can record the failure and leave in one statement.
bool CurlDownloader::fail(DownloadFailure failure, std::string error)
{
    m_lastFailure = failure;
    m_lastError = std::move(error);
    return false;
}

bool CurlDownloader::download(const std::string &address, const std::string &fileName)
{
    // Reset first, so an earlier failure is not still reported after a success.
    m_lastFailure = DownloadFailure::None;
    m_lastError.clear();
    try {
        return transfer(address, fileName);
    } catch (const std::exception &e) {
        return fail(DownloadFailure::Transfer, e.what());
    } catch (...) {
        return fail(DownloadFailure::Transfer, "unknown failure");
    }
}

bool CurlDownloader::transfer(const std::string &address, const std::string &fileName)
{
    if (!curlReady())
        return fail(DownloadFailure::Transfer, "libcurl could not be initialised");
    TemporaryFile file(fileName);
    if (!file.isOpen())
        return fail(
            DownloadFailure::LocalFile,
            systemError("cannot create a temporary file beside the destination", file.error()));
    Sink sink;
    sink.file = &file;
    sink.settings = &m_settings;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlList connectTo;
    // Declared last so that it goes first: everything it points to outlives it.
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return fail(DownloadFailure::Transfer, "libcurl could not make a transfer handle");

    CURL *h = handle.get();
    sink.handle = h;
    bool optionsSet =
        curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToFile) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
        // Only https, also after a redirect: a plain-http hop could be changed on the way.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(m_settings.connectTimeout.count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(m_settings.totalTimeout.count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(m_settings.lowSpeedLimit)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(m_settings.lowSpeedTime.count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(m_settings.maxBytes)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_USERAGENT, "CorvaneArchive/1.1") == CURLE_OK;
    if (optionsSet && !m_settings.caFile.empty())
        optionsSet = curl_easy_setopt(h, CURLOPT_CAINFO, m_settings.caFile.c_str()) == CURLE_OK;
    if (optionsSet && !m_settings.publisherServer.empty()) {
        const std::string entry =
            std::string(kPublisherHost) + ":443:" + m_settings.publisherServer;
        connectTo.reset(curl_slist_append(nullptr, entry.c_str()));
        optionsSet = connectTo &&
                     curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get()) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    if (!optionsSet)
        return fail(DownloadFailure::Transfer, "libcurl refused a transfer option");

    const CURLcode code = curl_easy_perform(h);
    if (sink.stop != DownloadFailure::None)
        return fail(sink.stop, sink.why);
    if (code != CURLE_OK)
        return fail(classify(code),
                    errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code));

    // A redirect that was not followed, or any other answer than 200, is not the file.
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        return fail(DownloadFailure::HttpStatus,
                    "the server answered with status " + std::to_string(status));

    if (!file.install())
        return fail(DownloadFailure::LocalFile,
                    systemError("cannot store the downloaded file", file.error()));
    return true;
}

} // namespace online

// SPDX-License-Identifier: MIT
// The program's downloader over libcurl: HTTPS only, certificates always checked, bounded waits,
// no file larger than the disk has room for, and a file that is replaced only by a whole, synced
// copy.
#pragma once

#include "online/Downloader.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace online {

// How a transfer is made. The program uses the defaults; the two strings exist for tests, which
// point the publisher host at a local server and trust that server's own authority.
struct TransferSettings
{
    // "host:port" that answers instead of port 443 of the publisher host; empty: the real one.
    // Certificates are still checked against the publisher host's name.
    std::string publisherServer;
    // A PEM file of authorities trusted instead of the system's store; empty: the system's.
    std::string caFile;
    // Longest wait for the connection, TLS handshake included.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    // A transfer fails when, for lowSpeedTime on end, less than lowSpeedLimit bytes a second
    // arrive on average: a stalled or trickling server frees the waiting windows within about
    // that time, while a slow line that keeps moving is never cut short.
    std::uint32_t lowSpeedLimit = 1024;
    std::chrono::seconds lowSpeedTime{30};
    // Longest time for a whole download; zero (the default) sets none, so that a large archive
    // on a slow line still arrives. The low-speed rule bounds every wait.
    std::chrono::milliseconds totalTimeout{0};
    // Largest resource stored, whatever room the disk has: 4 GiB, as far as a 32-bit file offset
    // reaches. dBase files are addressed so throughout (their record locks sit just below it, at
    // 0xEFFFFFFE minus the record number), so no table or index can be larger; a table of 10
    // million articles is 3.3 GB. A bigger answer comes from a broken or hostile server.
    std::uint64_t maxBytes = std::uint64_t{4} << 30;
    // Free space a download leaves on the destination's file system at the least (counted as an
    // unprivileged program may use it): room for the edits that follow, their journal included,
    // and for the other programs of the machine. A resource that would leave less is refused
    // before anything of it is written when its size is announced, else as soon as it grows
    // past that; the free space is measured again every freeSpaceInterval bytes, as other
    // programs may be writing too.
    std::uint64_t freeSpaceMargin = std::uint64_t{64} << 20;
    std::uint64_t freeSpaceInterval = std::uint64_t{16} << 20;
};

// Why the last download failed.
enum class DownloadFailure {
    None,        // it succeeded
    LocalFile,   // the temporary file could not be made, written, synced or renamed
    Connect,     // no connection to the server (name unknown, refused, unreachable)
    Certificate, // the server's certificate is not trusted or not for that host
    Protocol,    // not https (also after a redirect), or too many redirects
    HttpStatus,  // the server answered with a status other than 200
    Timeout,     // connection or whole-transfer time limit reached, or too slow for too long
    Transfer,    // the transfer broke off or arrived damaged
    TooLarge,    // the resource is bigger than maxBytes
    NoSpace      // the resource would leave less than freeSpaceMargin free beside the destination
};

class CurlDownloader : public Downloader
{
public:
    CurlDownloader() = default;
    explicit CurlDownloader(TransferSettings settings);

    // Fetches address (https only; redirects are followed to https addresses only) into a new
    // temporary file beside fileName, syncs it, and renames it over fileName only when the
    // server answered 200 and the whole body arrived. A resource bigger than maxBytes, or one
    // that would not fit in the destination's free space with freeSpaceMargin to spare, is
    // refused (TooLarge, NoSpace). On failure the temporary file is removed and fileName is
    // untouched. Never throws.
    bool download(const std::string &address, const std::string &fileName) override;

    // Why the last download failed, with libcurl's or the system's words.
    DownloadFailure lastFailure() const { return m_lastFailure; }
    const std::string &lastError() const { return m_lastError; }

private:
    bool transfer(const std::string &address, const std::string &fileName);
    bool fail(DownloadFailure failure, std::string error);

    TransferSettings m_settings;
    DownloadFailure m_lastFailure = DownloadFailure::None;
    std::string m_lastError;
};

} // namespace online

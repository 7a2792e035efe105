// SPDX-License-Identifier: MIT
// A local HTTPS server for download tests: its own certificate authority and a certificate for
// the publisher host, made at start, and https_server.py serving a document folder on 127.0.0.1.
// TransferSettings from settings() send the publisher host's requests there and trust that
// authority only.
#pragma once

#include "online/CurlDownloader.h"
#include "online/ScratchDir.h"

#include <string>
#include <sys/types.h>

namespace onlinetest {

class HttpsTestServer
{
public:
    // Makes the certificates and starts the server; throws std::runtime_error when either fails
    // or the server has not said its port within ten seconds.
    HttpsTestServer();
    // Stops the server and removes its folder.
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    int port() const { return m_port; }
    const std::string &caFile() const { return m_caFile; }
    // Puts bytes at path (e.g. "corvanet/RAZADADE.DBF") under the served folder; removeFile takes
    // it away again, so that its address answers 404.
    void putFile(const std::string &path, const std::string &bytes) const;
    void removeFile(const std::string &path) const;
    // Settings for this server with short limits: 1 s to connect, 1 s below 1 KiB a second,
    // 20 s in all.
    online::TransferSettings settings() const;

private:
    ScratchDir m_dir;
    std::string m_caFile;
    std::string m_docRoot;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace onlinetest

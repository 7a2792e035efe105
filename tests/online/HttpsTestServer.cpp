// SPDX-License-Identifier: MIT
#include "online/HttpsTestServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Creates a throwaway certificate authority and server certificate with the openssl command, then
// runs a Python HTTPS server as a child process. The constructor goes strictly in that order and
// returns only once the child has written its port to a file, so the port is known when settings()
// is called. Files are served from a folder inside the scratch directory, which the tests fill
// while the server runs. The destructor ends the child before the scratch directory, a member, is
// removed.
extern char **environ;

namespace onlinetest {

namespace {

using namespace std::chrono_literals;

// args[0] must be a full path, as posix_spawn doesn't search PATH. The caller has to wait for the
// returned pid, or the ended child stays a zombie.
pid_t spawn(const std::vector<std::string> &args, bool quiet)
{
    // Holds pointers into args, which stays alive for the call; the list must end in a null
    // pointer.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawn returns its error number directly instead of setting errno. The actions are
    // destroyed before that result is tested, so the throwing path releases them too.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Waits at most timeout for pid to end; kills it after that. Returns its exit status or -1.
int finish(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal has no exit status and gives -1, so run() treats a crash as a
    // failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Needs at least two arguments, because the error message names args[1].
void run(const std::vector<std::string> &args)
{
    if (finish(spawn(args, true), 30s) != 0)
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

} // namespace

HttpsTestServer::HttpsTestServer()
{
    const std::string openssl = "/usr/bin/openssl";
    const std::string ca = m_dir.file("ca.pem"), caKey = m_dir.file("ca.key");
    const std::string cert = m_dir.file("server.pem"), key = m_dir.file("server.key");
    const std::string request = m_dir.file("server.csr"), ext = m_dir.file("server.ext");
    // -nodes leaves the key without a passphrase, so openssl has nothing to ask for and can run
    // unattended.
    run({openssl,
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         caKey,
         "-out",
         ca,
         "-days",
         "2",
         "-subj",
         "/CN=Corvane Test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    run({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", request, "-subj", "/CN=corvane.example.com"});
    // Clients match the host against subjectAltName, so it names the publisher host although
    // connections go to 127.0.0.1. The extensions are handed to the signing step through this
    // file.
    writeFile(ext, "subjectAltName=DNS:corvane.example.com,IP:127.0.0.1\n"
                   "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run({openssl, "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext});
    m_caFile = ca;

    m_docRoot = m_dir.file("www");
    std::filesystem::create_directories(m_docRoot);
    const std::string portFile = m_dir.file("port");
    m_pid = spawn({"/usr/bin/python3", CORVANE_SOURCE_DIR "/tests/online/https_server.py", cert,
                   key, m_docRoot, portFile},
                  false);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(portFile)) {
        int status = 0;
        // Nonzero means the child is gone and already reaped. The destructor doesn't run when a
        // constructor throws, so both error paths here must leave no child behind.
        if (::waitpid(m_pid, &status, WNOHANG) != 0) {
            m_pid = -1;
            throw std::runtime_error("the test HTTPS server ended at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            throw std::runtime_error("the test HTTPS server did not start");
        }
        std::this_thread::sleep_for(10ms);
    }
    // The loop waits only for the file to exist, so the script must make it appear with the number
    // already in it; stoi throws on empty text.
    m_port = std::stoi(readFile(portFile));
}

HttpsTestServer::~HttpsTestServer()
{
    // The guard matters: kill() with -1 would signal every process the user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        finish(m_pid, 5s);
    }
}

void HttpsTestServer::putFile(const std::string &path, const std::string &bytes) const
{
    // The constructor makes only the www folder, so writeFile has to create subfolders such as
    // corvanet.
    writeFile(m_docRoot + "/" + path, bytes);
}

void HttpsTestServer::removeFile(const std::string &path) const
{
    std::filesystem::remove(m_docRoot + "/" + path);
}

online::TransferSettings HttpsTestServer::settings() const
{
    // Returned by value, so each test can change its own copy.
    online::TransferSettings settings;
    settings.publisherServer = "127.0.0.1:" + std::to_string(m_port);
    settings.caFile = m_caFile;
    settings.connectTimeout = 1s;
    settings.lowSpeedLimit = 1024;
    settings.lowSpeedTime = 1s;
    settings.totalTimeout = 20s;
    return settings;
}

} // namespace onlinetest

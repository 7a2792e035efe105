// SPDX-License-Identifier: MIT
// A new table's files, taken back on failure and on a stopping signal.
#include "NewTableFiles.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace tools {

namespace {

// What the signal handler removes: fixed room, filled before the handler is installed, so that
// it only reads memory and calls unlink(), both safe in a handler.
constexpr size_t kMaxNames = 4;
constexpr size_t kMaxPath = 4096;
char g_names[kMaxNames][kMaxPath];
volatile sig_atomic_t g_nameCount = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];

void removeAndStop(int signal)
{
    for (sig_atomic_t i = 0; i < g_nameCount; ++i)
        ::unlink(g_names[i]);
    // Ends as the signal would have ended the tool, so the caller sees how it stopped.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

NewTableFiles::NewTableFiles(const std::string &table)
{
    std::filesystem::path base(table);
    for (const char *extension : {".MDX", ".mdx"}) {
        std::filesystem::path index = base;
        index.replace_extension(extension);
        m_candidates.push_back(index);
    }
    m_candidates.push_back(base);
    m_candidates.push_back(table + "-journal");
    g_nameCount = 0;
    for (const auto &path : m_candidates) {
        const bool existed = std::filesystem::exists(path);
        m_existed.push_back(existed);
        const std::string name = path.string();
        if (!existed && name.size() < kMaxPath && g_nameCount < static_cast<sig_atomic_t>(kMaxNames)) {
            std::memcpy(g_names[g_nameCount], name.c_str(), name.size() + 1);
            g_nameCount = g_nameCount + 1;
        }
    }
    struct sigaction action {};
    action.sa_handler = removeAndStop;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

NewTableFiles::~NewTableFiles()
{
    if (!m_kept) {
        std::error_code ignored;
        for (size_t i = 0; i < m_candidates.size(); ++i)
            if (!m_existed[i])
                std::filesystem::remove(m_candidates[i], ignored);
    }
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_nameCount = 0;
}

void NewTableFiles::keep()
{
    g_nameCount = 0;
    m_kept = true;
}

} // namespace tools

// SPDX-License-Identifier: MIT
// The answers to --version and --help, written before any window starts (see CommandLine.h).
#include "CommandLine.h"

#include <cstdio>
#include <cstring>

namespace app {

namespace {

constexpr const char *kHelp =
    "Usage: corvane-archive [--version | --help]\n"
    "The article archive of the Corvane periodical: browses, searches, edits and prints the\n"
    "article list, opens an article's issue and updates the list from the publisher's server.\n"
    "It opens RAZADADE.DBF, RAZADADE.MDX, Search.DBF and Search.MDX in the directory it is started\n"
    "in; corvane-archive-launch starts it in the reader's archive folder.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n"
    "\n"
    "See corvane-archive(1).\n";

// Writes text to standard output; 0 when it all got there, 1 otherwise (a full disk, a closed pipe).
int answer(const char *text)
{
    const bool written = std::fputs(text, stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

std::optional<int> answerCommandLine(int argc, const char *const argv[])
{
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0)
        return answer("corvane-archive " CORVANE_VERSION "\n");
    if (std::strcmp(argv[1], "--help") == 0)
        return answer(kHelp);
    return std::nullopt;
}

} // namespace app

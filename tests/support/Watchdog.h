// SPDX-License-Identifier: MIT
// Test support: runs a piece of a test in a child process under a watchdog, so that a call that
// blocks forever (an opening that waits on a FIFO) fails its test instead of hanging the run.
// The limit is only a watchdog, generous enough for a loaded machine, not a speed goal.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildRun
{
    bool finished = false; // false: killed by the watchdog
    int status = -1;       // exit status of a child that finished (-1 when a signal ended it)
    std::string out;       // what it wrote to stdout
    std::string err;       // and to stderr
};

// Forks; the child runs body with stdout and stderr going to the parent and exits with what body
// returns. A child still running after limit is killed.
ChildRun runInChild(const std::function<int()> &body,
                    std::chrono::seconds limit = std::chrono::seconds(30));

// Runs an opening in a child under the watchdog: its stdout is "opened" when open returned, or the
// code and words of the Error it threw ("CODE WORDS"), so a test sees both and an opening that
// blocks does not hang the run.
template <class Error>
ChildRun openingInChild(const std::function<void()> &open,
                        std::chrono::seconds limit = std::chrono::seconds(30))
{
    return runInChild(
        [&open] {
            try {
                open();
                std::printf("opened");
            } catch (const Error &e) {
                std::printf("%d %s", e.code(), e.words().c_str());
            }
            return 0;
        },
        limit);
}

// Runs body in another process (fork, no watchdog, the streams shared with this one) and waits
// for it: true when it ended with status 0. An exception out of body is printed to stderr and
// ends the process with 1; body may end the process itself (_exit) as a crashed program would.
bool inAnotherProgram(const std::function<void()> &body);

// Runs a program (argv[0] its path) the same way, in folder when one is given.
ChildRun runProgram(const std::vector<std::string> &argv, const std::string &folder = {},
                    std::chrono::seconds limit = std::chrono::seconds(30));

} // namespace testsupport

// SPDX-License-Identifier: MIT
#include "support/Watchdog.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs test code in forked children and reports how they ended. runInChild gives the child two
// pipes as stdout and stderr, and the parent polls both until they close or the deadline passes,
// then reaps the child. runProgram builds on it by making exec the child's body, while
// inAnotherProgram is a plain fork and wait with no capture and no limit.
ChildRun runInChild(const std::function<int()> &body, std::chrono::seconds limit)
{
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending text
    // and write it again into its pipe when it flushes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // The originals must go once they are duplicated: a write end left open would keep the
        // parent from seeing end of file.
        for (int fd : {out[0], out[1], err[0], err[1]})
            ::close(fd);
        // The status reported when body throws instead of returning a code.
        int code = 125;
        try {
            code = body();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "uncaught: %s", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(err[1]);

    ChildRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        // Worked out afresh on each turn, so output or an interrupted poll does not extend the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
                continue;
            }
            ::close(fds[i].fd);
            // poll skips negative descriptors, so a finished stream stays in the array without
            // waking the loop.
            fds[i].fd = -1;
            --open;
        }
    }
    int status = 0;
    if (open > 0) {
        // Still running (or still holding its output open) when the watchdog ran out.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        for (const pollfd &f : fds)
            if (f.fd >= 0)
                ::close(f.fd);
        // finished stays false and status -1, but the output read so far is kept.
        return run;
    }
    ::waitpid(pid, &status, 0);
    run.finished = true;
    // A child ended by a signal has no exit status and gives -1, still with finished true.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool inAnotherProgram(const std::function<void()> &body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int status = 0;
        try {
            body();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "other program: %s\n", e.what());
            status = 1;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal counts as failure, just as a nonzero status does.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ChildRun runProgram(const std::vector<std::string> &argv, const std::string &folder,
                    std::chrono::seconds limit)
{
    // Capturing by reference is sound because runInChild does not return before the child is done
    // with its copy of the memory.
    return runInChild(
        [&argv, &folder] {
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
                std::perror(folder.c_str());
                return 127;
            }
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            // execv needs a null pointer after the last argument. It returns only on failure, so
            // the lines after it report the error and give 127, as a shell does for a command it
            // cannot find.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            std::perror(args[0]);
            return 127;
        },
        limit);
}

} // namespace testsupport

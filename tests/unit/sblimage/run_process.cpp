/*
 * Starts a child with posix_spawn, its input from /dev/null and its two output streams going to
 * files in the scratch directory, then polls until it ends or the deadline passes. Files instead
 * of pipes mean that a child with much output cannot block on a full pipe while the parent waits.
 * The files have fixed names, so two runs at the same time need different scratch directories.
 */
#include "run_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_files.h"

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

ProcessResult runProcess(const std::string& exe, const std::string& argv0,
                         const std::vector<std::string>& args, const std::string& scratchDir,
                         int timeoutMs) {
    const std::string outPath = scratchDir + "/.stdout";
    const std::string errPath = scratchDir + "/.stderr";

    std::vector<std::string> all{argv0};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once the vector is complete, as a later insertion could move the
    // strings.
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + exe);
    }
    ProcessResult r;
    int wstatus = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) {
            exited = true;
            break;
        }
        // An interrupted wait is tried again; any other error ends the loop with the status still
        // at -1000.
        if (done < 0 && errno != EINTR) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            // The killed child is still waited for, so that no zombie remains and its output is
            // final before it is read.
            while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Death by a signal is not a normal exit and also leaves -1000.
    if (exited && WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    }
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return r;
}

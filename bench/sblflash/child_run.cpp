/*
 * Starts one program with posix_spawn, polls until it exits or overruns its limit, and returns its
 * exit status, wall time and output. Arguments and environment are built as vectors of strings,
 * and null-terminated pointer arrays over those strings go to the spawn, so the strings must
 * outlive it. Output goes through files instead of pipes, so the child cannot stall on a full pipe
 * while the parent only polls; the files are read back after the wait ends.
 */
#include "child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "board_files.h"

extern char** environ;

namespace sblflash_bench {

namespace {

using Clock = std::chrono::steady_clock;

// The bench's own environment with the job's variables set.
std::vector<std::string> childEnvironment(const ChildJob& job) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : job.env) {
            const size_t n = name.size();
            // The '=' test keeps a name from matching a longer one: PATH equals the first four
            // characters of PATHS=x, but S follows them, so that entry is kept.
            replaced = replaced || (std::strncmp(*e, name.c_str(), n) == 0 && (*e)[n] == '=');
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    for (const auto& [name, value] : job.env) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The result points into the strings, which must not be changed or resized while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

// posix_spawn's file actions, destroyed with the object.
class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&fa_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_;
};

}  // namespace

ChildRun runChild(const ChildJob& job) {
    const std::string outPath = job.dir + "/" + job.name + ".out";
    const std::string errPath = job.dir + "/" + job.name + ".err";
    FileActions fa;
    // The output files are opened before the change of directory, so their paths stand as given.
    posix_spawn_file_actions_addopen(fa.get(), 0, job.stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(fa.get(), 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(fa.get(), job.dir.c_str());
    std::vector<std::string> argv = {job.program};
    argv.insert(argv.end(), job.args.begin(), job.args.end());
    std::vector<std::string> envv = childEnvironment(job);
    auto cargv = pointers(argv);
    auto cenv = pointers(envv);

    ChildRun r;
    const auto t0 = Clock::now();
    pid_t pid = -1;
    // There is no PATH search, and a relative program path is resolved after the change to
    // job.dir.
    if (posix_spawn(&pid, cargv[0], fa.get(), nullptr, cargv.data(), cenv.data()) != 0) {
        r.err = "cannot start " + job.program;
        return r;
    }
    int ws = 0;
    bool killed = false;
    for (;;) {
        if (waitpid(pid, &ws, WNOHANG) == pid) {
            break;
        }
        if (Clock::now() - t0 > std::chrono::milliseconds(job.timeoutMs)) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind; ws is not looked at
            // afterwards, because killed is tested first.
            waitpid(pid, &ws, 0);
            killed = true;
            break;
        }
        // Spares the CPU between polls, but an exit can be noticed about 2 ms late, and wallS
        // includes that delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
    r.out = qvt_board::readText(outPath);
    r.err = qvt_board::readText(errPath);
    if (killed) {
        r.err = job.name + " still running after " + std::to_string(job.timeoutMs / 1000) +
                " s; killed. " + r.err;
    } else if (WIFEXITED(ws)) {
        r.status = WEXITSTATUS(ws);
    }
    return r;
}

}  // namespace sblflash_bench

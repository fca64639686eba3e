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

// The bench's own environment with the spec's variables set.
std::vector<std::string> childEnvironment(const ChildSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : spec.env) {
            const size_t n = name.size();
            replaced = replaced || (std::strncmp(*e, name.c_str(), n) == 0 && (*e)[n] == '=');
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    for (const auto& [name, value] : spec.env) {
        env.push_back(name + "=" + value);
    }
    return env;
}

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

ChildRun runChild(const ChildSpec& spec) {
    const std::string outPath = spec.dir + "/" + spec.name + ".out";
    const std::string errPath = spec.dir + "/" + spec.name + ".err";
    FileActions fa;
    // The output files are opened before the change of directory, so their paths stand as given.
    posix_spawn_file_actions_addopen(fa.get(), 0, spec.stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(fa.get(), 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(fa.get(), spec.dir.c_str());
    std::vector<std::string> argv = {spec.program};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envv = childEnvironment(spec);
    auto cargv = pointers(argv);
    auto cenv = pointers(envv);

    ChildRun r;
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], fa.get(), nullptr, cargv.data(), cenv.data()) != 0) {
        r.err = "cannot start " + spec.program;
        return r;
    }
    int ws = 0;
    bool killed = false;
    for (;;) {
        if (waitpid(pid, &ws, WNOHANG) == pid) {
            break;
        }
        if (Clock::now() - t0 > std::chrono::milliseconds(spec.timeoutMs)) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.wallS = std::chrono::duration<double>(Clock::now() - t0).count();
    r.out = qvt_board::readText(outPath);
    r.err = qvt_board::readText(errPath);
    if (killed) {
        r.err = spec.name + " still running after " + std::to_string(spec.timeoutMs / 1000) +
                " s; killed. " + r.err;
    } else if (WIFEXITED(ws)) {
        r.status = WEXITSTATUS(ws);
    }
    return r;
}

}  // namespace sblflash_bench

/*
 * Runs a board program as a child process and manages its lifetime from start to exit. The
 * constructor creates a private temporary directory, starts the child with a socket path inside
 * it, and returns once a client can connect there. Stdout and stderr share one file in that
 * directory, which supplies the text for start errors and for stderrText. runToExit uses the same
 * helpers for a program that is expected to finish by itself.
 */
#include "vboard/board_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "vboard/board_client.h"

namespace vboard {
namespace {

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& stderrPath) {
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) {
        // These pointers refer into argvStore, which must stay unchanged until execv has used
        // them.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) {
            ::dup2(err, 2);
            ::dup2(err, 1);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitExit(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // Death by a signal gives -1, as does a failed wait; 127 can mean that execv failed in the
    // child.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vboard-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl then holds the real name.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    return tmpl;
}

}  // namespace

BoardProcess::BoardProcess(const std::string& program, const std::vector<std::string>& args,
                           int startTimeoutMs) {
    dir_ = makeTempDir();
    socket_ = dir_ + "/board.sock";
    stderrPath_ = dir_ + "/stderr.txt";
    std::vector<std::string> full = args;
    full.push_back("--socket");
    full.push_back(socket_);
    pid_ = spawn(program, full, stderrPath_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    for (;;) {
        try {
            BoardClient probe(socket_);
            return;
        } catch (const BoardError&) {
        }
        int st = 0;
        // WNOHANG only polls: a child that has already exited ends the wait early instead of using
        // up the timeout.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string msg = "vboard exited at start: " + readText(stderrPath_);
            // The destructor does not run when a constructor throws, so both failure paths remove
            // the directory here, after reading the output.
            std::filesystem::remove_all(dir_);
            throw std::runtime_error(msg);
        }
        if (std::chrono::steady_clock::now() > until) {
            terminate();
            const std::string msg = "vboard did not come up: " + readText(stderrPath_);
            std::filesystem::remove_all(dir_);
            throw std::runtime_error(msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

BoardProcess::~BoardProcess() {
    terminate();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

int BoardProcess::terminate() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        exitStatus_ = waitExit(pid_);
        // The child is reaped and its pid may be reused; clearing it makes a later call just
        // return the stored status.
        pid_ = -1;
    }
    return exitStatus_;
}

std::string BoardProcess::stderrText() const {
    return readText(stderrPath_);
}

int runToExit(const std::string& program, const std::vector<std::string>& args,
              std::string& stderrText) {
    const std::string dir = makeTempDir();
    const std::string errPath = dir + "/stderr.txt";
    const int status = waitExit(spawn(program, args, errPath));
    stderrText = readText(errPath);
    std::filesystem::remove_all(dir);
    return status;
}

uint64_t BoardProcess::vmSizeBytes() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmSize:") {
            uint64_t kb = 0;
            in >> kb;
            // The kernel reports this value in kB: 2048 becomes 2097152 bytes.
            return kb * 1024;
        }
        in.ignore(1 << 16, '\n');
    }
    // Reached when the status file cannot be read, as after terminate().
    return 0;
}

}  // namespace vboard

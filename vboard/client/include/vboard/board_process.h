// A vboard process for tests: started on a socket in a fresh temporary directory, stopped
// (and the directory removed) when the object goes away.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace vboard {

class BoardProcess {
  public:
    // Runs `program` with `args` plus --socket <temp>/board.sock and waits (up to
    // `startTimeoutMs` of wall time) until the socket answers. Throws std::runtime_error when
    // the board does not come up (its exit status and stderr are in the message).
    BoardProcess(const std::string& program, const std::vector<std::string>& args,
                 int startTimeoutMs = 20000);
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    const std::string& socketPath() const { return socket_; }
    const std::string& directory() const { return dir_; }
    // Process id of the running board (-1 once it has ended).
    pid_t pid() const { return pid_; }
    // The board's address space (VmSize) in bytes; 0 once it has ended.
    uint64_t vmSizeBytes() const;
    // Sends SIGTERM and waits; the exit status (-1 if killed by a signal).
    int terminate();
    // What the board wrote to stderr so far.
    std::string stderrText() const;

  private:
    std::string dir_;
    std::string socket_;
    std::string stderrPath_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// Runs `program` with `args` to completion (for option errors); returns the exit status and
// fills `stderrText`.
int runToExit(const std::string& program, const std::vector<std::string>& args,
              std::string& stderrText);

}  // namespace vboard

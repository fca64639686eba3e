// The debugger's connection: a listening socket (TCP on 127.0.0.1, or a Unix socket) served by
// one thread, one debugger at a time. A connecting debugger halts the core; when it leaves,
// its breakpoints are removed and the core runs on.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "gdb_target.h"

namespace vboard {

class GdbServer {
  public:
    // `endpoint`: a TCP port number (0: any free port) or "unix:PATH". Throws
    // std::runtime_error when the socket cannot be set up.
    GdbServer(GdbTarget& target, const std::string& endpoint);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // "127.0.0.1:PORT" (the port actually bound) or the socket's path.
    const std::string& address() const { return address_; }

  private:
    void serve();
    void session(int fd);
    bool sendAll(int fd, const std::string& bytes);
    void drainHalts();

    GdbTarget& target_;
    std::string address_;
    std::string unixPath_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};  // ends the serving thread
    int haltPipe_[2] = {-1, -1};  // the CPU thread reports a breakpoint stop
    std::thread thread_;
};

}  // namespace vboard

// Unix stream socket server of the virtual board: accepts clients, reads request frames and
// answers each with the handler's reply. One thread per connection, freed as soon as the
// client leaves; at most `maxConnections` are open at once, and a connection beyond that (or
// one whose thread cannot be started) is closed at once while the others go on. The handler
// may block (until the board has carried out the request on its virtual clock); it is told
// when the client of the request has hung up, so that a long wait can be given up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vboard/wire.h"

namespace vboard {

struct Reply {
    uint8_t status;
    std::vector<uint8_t> payload;
};

class SocketServer {
  public:
    // True once the client of the request being handled has closed its connection (or the
    // server is stopping): nobody will read the reply.
    using PeerGone = std::function<bool()>;
    using Handler =
        std::function<Reply(uint8_t op, const std::vector<uint8_t>& payload, const PeerGone&)>;

    // Binds and listens at `path`. A stale socket file is replaced; a path where another
    // board answers is refused. Throws std::runtime_error with the reason.
    SocketServer(std::string path, Handler handler, size_t maxConnections = wire::kMaxConnections);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Stops accepting, closes every connection, waits for their threads, removes the socket
    // file.
    void stop();
    const std::string& path() const { return path_; }
    size_t openConnections();
    // Connections closed at once: beyond the cap, or no thread could be started for them.
    uint64_t refusedConnections();

  private:
    void acceptLoop();
    void admit(int fd);
    void serve(int fd);
    bool peerGone(int fd) const;

    std::string path_;
    Handler handler_;
    size_t maxConnections_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_;
    std::mutex mu_;
    std::condition_variable allClosed_;
    std::vector<int> connFds_;  // one per running (detached) connection thread
    uint64_t refused_ = 0;
    bool stopped_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace vboard

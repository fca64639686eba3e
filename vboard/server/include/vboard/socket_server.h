// Unix stream socket server of the virtual board: accepts clients, reads request frames and
// answers each with the handler's reply. One thread per connection; the handler may block
// (until the board has carried out the request on its virtual clock).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vboard {

struct Reply {
    uint8_t status;
    std::vector<uint8_t> payload;
};

class SocketServer {
  public:
    using Handler = std::function<Reply(uint8_t op, const std::vector<uint8_t>& payload)>;

    // Binds and listens at `path`. A stale socket file is replaced; a path where another
    // board answers is refused. Throws std::runtime_error with the reason.
    SocketServer(std::string path, Handler handler);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Stops accepting, closes every connection, joins the threads, removes the socket file.
    void stop();
    const std::string& path() const { return path_; }

  private:
    void acceptLoop();
    void serve(int fd);

    std::string path_;
    Handler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_;
    std::mutex mu_;
    std::list<std::thread> connThreads_;
    std::vector<int> connFds_;
    bool stopped_ = false;
};

}  // namespace vboard

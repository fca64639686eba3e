#include "vboard/socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "vboard/accept_wait.h"
#include "vboard/wire.h"

namespace vboard {
namespace {

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("socket path too long or empty: " + path);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool someoneListens(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

SocketServer::SocketServer(std::string path, Handler handler, size_t maxConnections)
    : path_(std::move(path)), handler_(std::move(handler)), maxConnections_(maxConnections) {
    const sockaddr_un addr = socketAddress(path_);
    if (someoneListens(addr)) {
        throw std::runtime_error("another board is already serving " + path_);
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            throw std::runtime_error(path_ + " exists and is not a socket");
        }
        ::unlink(path_.c_str());  // left behind by a board that is gone
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // Only the owner may drive the board: the mode is set before listen(), so no client can
    // connect in between.
    const bool bound =
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!bound || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
        const std::string err = std::strerror(errno);
        ::close(listenFd_);
        if (bound) {
            ::unlink(path_.c_str());
        }
        throw std::runtime_error("cannot listen on " + path_ + ": " + err);
    }
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

SocketServer::~SocketServer() {
    stop();
}

void SocketServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        stopping_ = true;
        // Reading side only: a reply being sent (to a Stop request, say) still goes out.
        for (int fd : connFds_) {
            ::shutdown(fd, SHUT_RD);
        }
    }
    const char c = 'x';
    (void)!::write(wakePipe_[1], &c, 1);
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    {
        std::unique_lock<std::mutex> lock(mu_);
        allClosed_.wait(lock, [this] { return connFds_.empty(); });
    }
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    ::unlink(path_.c_str());
}

size_t SocketServer::openConnections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connFds_.size();
}

uint64_t SocketServer::refusedConnections() {
    std::lock_guard<std::mutex> lock(mu_);
    return refused_;
}

void SocketServer::acceptLoop() {
    for (int fd; (fd = acceptOrWake(listenFd_, wakePipe_[0])) >= 0;) {
        admit(fd);
    }
}

// Starts a thread for the new connection, or closes it at once when the cap is reached or no
// thread can be had; the other connections are not affected either way.
void SocketServer::admit(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_ && connFds_.size() < maxConnections_) {
        connFds_.push_back(fd);
        try {
            // Detached: the thread's stack is released the moment the client leaves.
            std::thread([this, fd] { serve(fd); }).detach();
            return;
        } catch (const std::system_error&) {
            connFds_.pop_back();
        }
    }
    ++refused_;
    ::close(fd);
}

bool SocketServer::peerGone(int fd) const {
    if (stopping_) {
        return true;
    }
    // POLLHUP only once both directions are shut, i.e. the client closed; a client that only
    // shut its sending side still reads the reply.
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

void SocketServer::serve(int fd) {
    uint8_t op = 0;
    std::vector<uint8_t> payload;
    const PeerGone gone = [this, fd] { return peerGone(fd); };
    while (wire::recvFrame(fd, op, payload)) {
        const Reply r = handler_(op, payload, gone);
        if (!wire::sendFrame(fd, r.status, r.payload)) {
            break;
        }
    }
    // The last use of this object by the thread: stop() may destroy it once the list is empty.
    std::lock_guard<std::mutex> lock(mu_);
    connFds_.erase(std::remove(connFds_.begin(), connFds_.end(), fd), connFds_.end());
    ::close(fd);
    allClosed_.notify_all();
}

}  // namespace vboard

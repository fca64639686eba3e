/*
 * Runs a scripted socket server on a thread of its own. The constructor binds the socket and
 * starts run(), which polls the wake pipe, the listener and the clients; serve() then reads one
 * frame, records it and carries out what the policy returns. The client list and the listener
 * belong to that thread until the destructor has joined it, while the recorded requests are shared
 * with the test under the mutex.
 */
#include "fake_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "vboard/wire.h"

namespace e2e {
namespace {

int connectTo(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the array size is already
    // too long.
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resetting the descriptor to -1 makes a second call harmless; by then the number may belong to
// another open file.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

BoardAction BoardAction::answer(uint8_t status, std::vector<uint8_t> payload,
                                std::chrono::milliseconds delay) {
    BoardAction a{Kind::Answer, status, std::move(payload), delay};
    return a;
}

BoardAction infoAnswer() {
    return BoardAction::answer(0, vboard::wire::Writer()
                                      .u32(vboard::wire::kProtocolVersion)
                                      .str("qvt virtual board 1.0")
                                      .take());
}

BoardPolicy infoThenSilent() {
    return [](const BoardRequest& r) {
        return r.op == static_cast<uint8_t>(vboard::wire::Op::Info) ? infoAnswer()
                                                                    : BoardAction::ignore();
    };
}

FakeBoard::FakeBoard(std::string socketPath, BoardPolicy policy, std::string upstream)
    : path_(std::move(socketPath)), upstream_(std::move(upstream)), policy_(std::move(policy)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("socket path too long: " + path_);
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int wake[2];
    // The pipe comes last in the chain, so on any failure the socket is the only descriptor left
    // to close.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        closeFd(listenFd_);
        throw std::runtime_error("fake board cannot listen on " + path_);
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this] { run(); });
}

FakeBoard::~FakeBoard() {
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &stop, 1);
    // die() changes the client list without a lock, so the thread has to end first.
    thread_.join();
    die();
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

std::vector<BoardRequest> FakeBoard::requests() const {
    std::lock_guard lock(mu_);
    return seen_;
}

void FakeBoard::die() {
    for (Client& c : clients_) {
        closeFd(c.fd);
        closeFd(c.upstreamFd);
    }
    clients_.clear();
    // After a Die action the destructor calls this again; the check keeps it from unlinking a
    // socket bound at the same path since.
    if (listenFd_ >= 0) {
        closeFd(listenFd_);
        ::unlink(path_.c_str());
    }
    // Set last, so a test that sees dead() return true finds the socket already removed.
    dead_ = true;
}

void FakeBoard::run() {
    while (!dead_) {
        // Rebuilt each round, with client k at index k + 2. A client accepted below has no entry
        // yet and waits for the next round.
        std::vector<pollfd> fds = {{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Client& c : clients_) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // EINTR
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients_.push_back({fd, -1});
            }
        }
        // Clients in reverse, so that removing one keeps the indexes of the rest.
        for (size_t i = fds.size() - 1; i >= 2 && !dead_; --i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Client& c = clients_[i - 2];
            // After a Die action the list is empty and c dangles, so dead_ is tested before c is
            // used again.
            if (!serve(c) && !dead_) {
                closeFd(c.fd);
                closeFd(c.upstreamFd);
                clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i - 2));
            }
        }
    }
}

bool FakeBoard::serve(Client& c) {
    BoardRequest req{};
    if (!vboard::wire::recvFrame(c.fd, req.op, req.payload)) {
        return false;
    }
    {
        // Recorded before the policy runs, so dropped and ignored requests are listed too, and a
        // client holding its answer finds its request there.
        std::lock_guard lock(mu_);
        seen_.push_back(req);
    }
    const BoardAction a = policy_(req);
    switch (a.kind) {
        case BoardAction::Kind::Answer: {
            // The delay ends early when the board is being destroyed (the wake pipe fills).
            pollfd wake{wakeRead_, POLLIN, 0};
            // The wake byte stays unread, so run() sees it as well and returns. A delay also holds
            // up the other clients, since one thread serves them all.
            if (a.delay.count() > 0 && ::poll(&wake, 1, static_cast<int>(a.delay.count())) > 0) {
                return true;
            }
            return vboard::wire::sendFrame(c.fd, a.status, a.payload);
        }
        case BoardAction::Kind::Forward: {
            // Connected at the first forwarded request and kept for this client's later ones.
            if (c.upstreamFd < 0) {
                c.upstreamFd = connectTo(upstream_);
            }
            uint8_t status = 0;
            std::vector<uint8_t> reply;
            if (!vboard::wire::sendFrame(c.upstreamFd, req.op, req.payload) ||
                !vboard::wire::recvFrame(c.upstreamFd, status, reply)) {
                return false;
            }
            return vboard::wire::sendFrame(c.fd, status, reply);
        }
        case BoardAction::Kind::Ignore:
            return true;
        case BoardAction::Kind::Drop:
            return false;
        case BoardAction::Kind::Die:
            die();
            return false;
    }
    return false;
}

}  // namespace e2e

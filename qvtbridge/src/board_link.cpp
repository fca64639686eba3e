/*
 * Connects to the board's Unix socket and carries one request frame and its reply over it.
 * exchangeBy sends the encoded frame, reads a fixed head, then reads as many bytes as the head
 * announces. One absolute deadline is handed down through every step, so slow progress in one step
 * leaves less time for the next.
 */
#include "board_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vboard/wire.h"

namespace qvtbridge {
namespace {

// Waits until fd is ready for `events` or the deadline passes.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so less than a whole millisecond left already counts as
        // expired.
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        // The 60 s cap keeps the value within poll's int. When the cap runs out, poll returns 0
        // and the loop checks the deadline again.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n > 0) {
            return true;  // readable, writable, or hung up: the next send/recv tells which
        }
    }
}

bool sendAllBy(int fd, const uint8_t* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        if (!waitReady(fd, POLLOUT, deadline)) {
            return false;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and
        // MSG_DONTWAIT leaves all waiting to waitReady, which knows the deadline.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool recvAllBy(int fd, uint8_t* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        if (!waitReady(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t k = ::recv(fd, p, n, MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (k <= 0) {
            return false;  // closed by the board, or an error
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

UniqueFd connectBoard(const std::string& path, std::chrono::milliseconds limit) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, hence >= and the copy of size() + 1 bytes
    // below.
    if (path.size() >= sizeof addr.sun_path) {
        return {};
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return {};
    }
    // A board whose listen queue is full makes connect wait; the send time-out bounds that.
    const auto ms = limit.count() > 0 ? limit.count() : 1;
    // The limit is raised to at least 1 ms because a zero SO_SNDTIMEO means no time-out at all.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return {};
    }
    return fd;
}

bool exchangeBy(int fd, uint8_t op, const std::vector<uint8_t>& payload, Clock::time_point deadline,
                uint8_t& status, std::vector<uint8_t>& reply) {
    const std::vector<uint8_t> frame = vboard::wire::encodeFrame(op, payload);
    if (fd < 0 || frame.empty() || !sendAllBy(fd, frame.data(), frame.size(), deadline)) {
        return false;
    }
    uint8_t head[5];
    if (!recvAllBy(fd, head, sizeof head, deadline)) {
        return false;
    }
    // The length counts the status byte, which is already in head[4]. A length of 1 is thus a
    // reply without a body, and 0 is malformed. The upper bound is checked before resize, so a bad
    // length cannot cause a huge allocation.
    const uint32_t replyLen = vboard::wire::frameLength(head);
    if (replyLen == 0 || replyLen > vboard::wire::kMaxFrameBytes) {
        return false;
    }
    status = head[4];
    reply.resize(replyLen - 1);
    return recvAllBy(fd, reply.data(), reply.size(), deadline);
}

}  // namespace qvtbridge

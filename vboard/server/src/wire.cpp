/*
 * Packs a code and payload into one contiguous buffer and moves frames over a stream socket, where
 * one send or recv may carry only part of them. Receiving checks the announced length before it
 * reads the code and payload. Nothing is remembered between calls, so after a false return the
 * stream may stand in mid-frame and cannot be resumed.
 */
#include "vboard/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vboard::wire {
namespace {

constexpr size_t kRecvChunkBytes = 16 * 1024;

// Repeats `io` (one send or recv of at most n bytes at p) until all n bytes have moved; false
// on an error or when the peer has closed.
template <typename Byte, typename Io>
bool moveAll(Byte* p, size_t n, Io io) {
    while (n > 0) {
        const ssize_t k = io(p, n);
        if (k < 0 && errno == EINTR) {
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

bool writeAll(int fd, const uint8_t* p, size_t n) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process.
    return moveAll(p, n,
                   [fd](const uint8_t* b, size_t m) { return ::send(fd, b, m, MSG_NOSIGNAL); });
}

bool readAll(int fd, uint8_t* p, size_t n) {
    return moveAll(p, n, [fd](uint8_t* b, size_t m) { return ::recv(fd, b, m, 0); });
}

}  // namespace

std::vector<uint8_t> encodeFrame(uint8_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    // The length also counts the code byte, so the largest payload is 1,048,575 bytes.
    if (payload.size() + 1 > kMaxFrameBytes) {
        return frame;
    }
    frame.reserve(payload.size() + 5);
    const uint32_t len = static_cast<uint32_t>(payload.size() + 1);
    for (int i = 0; i < 4; ++i) {
        frame.push_back(static_cast<uint8_t>(len >> (8 * i)));
    }
    frame.push_back(code);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Bytes 05 01 00 00 give 5 + 256 = 261. The top byte is widened first because shifting it as an
// int could reach the sign bit.
uint32_t frameLength(const uint8_t* header) {
    return header[0] | (header[1] << 8) | (header[2] << 16) |
           (static_cast<uint32_t>(header[3]) << 24);
}

bool sendFrame(int fd, uint8_t code, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> frame = encodeFrame(code, payload);
    return !frame.empty() && writeAll(fd, frame.data(), frame.size());
}

bool recvFrame(int fd, uint8_t& code, std::vector<uint8_t>& payload) {
    uint8_t hdr[4];
    if (!readAll(fd, hdr, 4)) {
        return false;
    }
    const uint32_t len = frameLength(hdr);
    // A zero length has no room for the code, and len - 1 below would wrap.
    if (len == 0 || len > kMaxFrameBytes) {
        return false;
    }
    if (!readAll(fd, &code, 1)) {
        return false;
    }
    // A peer may announce a megabyte and send one byte: memory follows what has arrived.
    payload.clear();
    uint8_t chunk[kRecvChunkBytes];
    size_t left = len - 1;
    while (left > 0) {
        // Capped at `left` so that bytes of the next frame stay in the socket.
        const ssize_t k = ::recv(fd, chunk, std::min(left, sizeof chunk), 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        payload.insert(payload.end(), chunk, chunk + k);
        left -= static_cast<size_t>(k);
    }
    return true;
}

std::string defaultSocketPath() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise the socket would land in the root directory.
    if (xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/qvtboard.sock";
    }
    return "/tmp/qvtboard.sock";
}

}  // namespace vboard::wire

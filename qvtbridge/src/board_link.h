// The sim backend's connection to the board: a Unix stream socket carrying request and reply
// frames (vboard/wire.h), where every exchange has a deadline so that a board that stops
// answering costs one bounded wait instead of a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtbridge {

using Clock = std::chrono::steady_clock;

// Owns a socket descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset(o.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Connects to the board's socket; invalid when nobody listens there or the connection is not
// accepted within `limit`.
UniqueFd connectBoard(const std::string& path, std::chrono::milliseconds limit);

// Sends one request and reads its reply, both before `deadline`. False when the board closed
// the connection, sent a malformed frame or did not finish in time; the connection is then
// out of step and must be dropped.
bool exchangeBy(int fd, uint8_t op, const std::vector<uint8_t>& payload, Clock::time_point deadline,
                uint8_t& status, std::vector<uint8_t>& reply);

}  // namespace qvtbridge

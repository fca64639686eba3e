// The board's connections against a vboard process: the cap on open connections, a connection
// whose thread cannot be started, requests of clients that leave before their reply, and the
// pin record beyond what one reply holds.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vboard/board_client.h"
#include "vboard/board_process.h"
#include "vboard/wire.h"

namespace {

using vboard::BoardClient;
using vboard::BoardProcess;
using vboard::PinDrive;
using vboard::wire::Op;
using vboard::wire::Status;
using vboard::wire::Writer;
using Clock = std::chrono::steady_clock;

std::string program(const std::string& name) {
    return std::string(QVT_VBOARD_TEST_FW_DIR) + "/" + name + ".bin";
}

// A bare connection to the board's socket, for what the typed client cannot do: leave with a
// request unanswered, send requests back to back, watch for the board closing it.
class RawConnection {
  public:
    explicit RawConnection(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot connect to " + path);
        }
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool send(Op op, const std::vector<uint8_t>& payload) {
        return vboard::wire::sendFrame(fd_, static_cast<uint8_t>(op), payload);
    }
    bool receive(uint8_t& status, std::vector<uint8_t>& payload) {
        return vboard::wire::recvFrame(fd_, status, payload);
    }
    // True when the board closed the connection within `timeoutMs` (end of stream).
    bool closedByBoard(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        char c = 0;
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }
    // One Info request answered.
    bool served() {
        uint8_t status = 0xFF;
        std::vector<uint8_t> reply;
        return send(Op::Info, {}) && receive(status, reply) && status == 0;
    }

  private:
    int fd_ = -1;
};

TEST(BoardConnections, BeyondTheCapAConnectionIsClosedAndTheOthersAreServed) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    std::vector<std::unique_ptr<RawConnection>> open;
    for (size_t i = 0; i < vboard::wire::kMaxConnections; ++i) {
        open.push_back(std::make_unique<RawConnection>(board.socketPath()));
        ASSERT_TRUE(open.back()->served()) << "connection " << i;
    }
    RawConnection extra(board.socketPath());
    EXPECT_TRUE(extra.closedByBoard(10'000)) << "refused at once";
    for (auto& c : open) {
        EXPECT_TRUE(c->served());
    }
    // A freed place is taken by the next client (the board frees it as the thread ends).
    open.front()->close();
    bool servedAgain = false;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!servedAgain && Clock::now() < until) {
        RawConnection next(board.socketPath());
        servedAgain = next.served();
    }
    EXPECT_TRUE(servedAgain);
    EXPECT_EQ(board.terminate(), 0);
}

// Address-space limit of another process (the board), soft limit only.
void limitAddressSpace(pid_t pid, rlim_t bytes) {
    rlimit old{};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, nullptr, &old), 0);
    const rlimit lim{bytes, old.rlim_max};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &lim, nullptr), 0);
}

TEST(BoardConnections, AConnectionWithoutAThreadIsRefusedAndTheBoardGoesOn) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    BoardClient ctl(board.socketPath());
    ctl.run(1'000);
    // No room for another thread stack (8 MB): new connection threads cannot start.
    limitAddressSpace(board.pid(), board.vmSizeBytes() + (2u << 20));
    std::vector<std::unique_ptr<RawConnection>> tries;
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        tries.push_back(std::make_unique<RawConnection>(board.socketPath()));
        refused += tries.back()->closedByBoard(2'000) ? 1 : 0;
    }
    EXPECT_GE(refused, 1);
    EXPECT_FALSE(ctl.version().empty()) << "the open connection goes on";
    limitAddressSpace(board.pid(), RLIM_INFINITY);
    BoardClient later(board.socketPath());
    EXPECT_FALSE(later.version().empty());
    EXPECT_EQ(board.terminate(), 0);
}

// Virtual cycles per wall-clock second over `wallMs`.
double clockRate(BoardClient& ctl, int wallMs) {
    const uint64_t c0 = ctl.status().cycle;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(wallMs));
    const uint64_t c1 = ctl.status().cycle;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(c1 - c0) / s;
}

TEST(BoardConnections, ARunWaitEndsWhenItsClientLeaves) {
    // A sleeping core: while a client waits for time, the clock races ahead of the wall
    // clock; with nobody waiting it keeps near real time (30 MHz).
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("wfi")});
    BoardClient ctl(board.socketPath());
    ctl.run(1'000);
    {
        RawConnection waiter(board.socketPath());
        ASSERT_TRUE(waiter.send(Op::Run, Writer().u64(1ull << 62).take()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(clockRate(ctl, 500), 300e6) << "the wait went with its client";
    const uint64_t t = ctl.status().cycle;
    EXPECT_GE(ctl.run(3'000), t + 3'000) << "served";
}

TEST(BoardConnections, ASlowSpiTransferIsTakenOffTheBusWhenItsClientLeaves) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    BoardClient ctl(board.socketPath());
    {
        // Four bytes at 1 Hz: half a minute of bus time.
        RawConnection slow(board.socketPath());
        ASSERT_TRUE(slow.send(Op::SpiXfer, Writer()
                                               .u8(0xFF)
                                               .u8(0xFF)
                                               .u8(0xFF)
                                               .u8(0xFF)
                                               .u32(1)
                                               .bytes(std::vector<uint8_t>{1, 2, 3, 4})
                                               .take()));
        ctl.run(3'000);  // the transfer is on the bus
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(ctl.spi({0xA0}), std::vector<uint8_t>{0xFF});
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "the bus was free again";
}

TEST(BoardConnections, RunThatWouldWrapTheClockIsRefused) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    BoardClient ctl(board.socketPath());
    for (const uint64_t cycles : {~0ull, 1ull << 63}) {
        std::vector<uint8_t> reply;
        EXPECT_EQ(ctl.call(Op::Run, Writer().u64(cycles).take(), reply), Status::BadRequest);
    }
    const uint64_t t = ctl.status().cycle;
    EXPECT_GE(ctl.run(30'000), t + 30'000);
}

TEST(BoardConnections, PinRecordBeyondOneReplyIsFetchedWhole) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    constexpr uint8_t kPin = 40;  // P1_8, not used by the program
    constexpr uint32_t kToggles = vboard::wire::kPinRecordsPerReply / 2 + 5000;
    {
        // Back to back, the replies read after each batch: a hold low and a release each.
        RawConnection c(board.socketPath());
        // Small batches: the replies of a batch must fit in the socket's buffer.
        constexpr uint32_t kBatch = 50;
        for (uint32_t done = 0; done < kToggles; done += kBatch) {
            for (uint32_t i = 0; i < kBatch; ++i) {
                ASSERT_TRUE(c.send(Op::HoldPin, {kPin, static_cast<uint8_t>(PinDrive::Low)}));
                ASSERT_TRUE(c.send(Op::HoldPin, {kPin, static_cast<uint8_t>(PinDrive::None)}));
            }
            for (uint32_t i = 0; i < 2 * kBatch; ++i) {
                uint8_t status = 0xFF;
                std::vector<uint8_t> reply;
                ASSERT_TRUE(c.receive(status, reply));
                ASSERT_EQ(status, 0);
            }
        }
    }
    BoardClient ctl(board.socketPath());
    const auto rec = ctl.pinRecord(kPin);
    const size_t expected = 2 * ((kToggles + 49) / 50 * 50);
    ASSERT_EQ(rec.size(), expected);
    for (size_t i = 0; i < rec.size(); ++i) {
        ASSERT_EQ(rec[i].level, i % 2 == 1) << i;
        ASSERT_EQ(rec[i].pin, kPin);
    }
    // The request of older clients (no skip field) gets the first part and the flag.
    std::vector<uint8_t> reply;
    ASSERT_EQ(ctl.call(Op::PinRecord, Writer().u8(kPin).u64(0).take(), reply), Status::Ok);
    vboard::wire::Reader in(reply);
    EXPECT_EQ(in.u32(), vboard::wire::kPinRecordsPerReply);
    for (uint32_t i = 0; i < vboard::wire::kPinRecordsPerReply; ++i) {
        in.u64();
        in.u8();
        in.u8();
    }
    EXPECT_EQ(in.u8(), 1) << "more remain";
    EXPECT_EQ(in.remaining(), 0u);
    // From a cycle within the record on: the same changes as the tail of the whole record.
    const auto tail = ctl.pinRecord(kPin, rec[rec.size() - 10].cycle);
    ASSERT_GE(tail.size(), 10u);
    EXPECT_EQ(tail.back().cycle, rec.back().cycle);
}

}  // namespace

// A client that starts a slow I2C transfer with the boot loader (sbl_i2c.bin) and leaves must
// not keep the bus: the board gives the transfer up with a STOP after the byte in flight, the
// boot loader sees a proper end of transaction and goes on serving, and another client's
// WHO_AM_I exchange goes through promptly, without guest errors or faults.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_harness.h"
#include "vboard/wire.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kI2cAddr = 0x18;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sends one request on a connection of its own; the connection closes with the object.
class Leaver {
  public:
    Leaver(const std::string& socketPath, vboard::wire::Op op,
           const std::vector<uint8_t>& payload) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sent_ = fd_ >= 0 &&
                ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                vboard::wire::sendFrame(fd_, static_cast<uint8_t>(op), payload);
    }
    ~Leaver() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Leaver(const Leaver&) = delete;
    Leaver& operator=(const Leaver&) = delete;
    bool sent() const { return sent_; }

  private:
    int fd_ = -1;
    bool sent_ = false;
};

TEST(AbandonedI2cTransfer, IsStoppedAndTheBootLoaderServesTheNextClient) {
    struct Case {
        const char* name;
        std::vector<uint8_t> tx;
        uint16_t rxLen;
        uint32_t rateHz;  // bus time to the end: about two minutes in both cases
    } cases[] = {
        {"65535-byte read at 5 kHz", {}, 65535, 5000},
        {"16-byte write at 2 Hz", std::vector<uint8_t>(16, 0xA1), 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const qvt_board::TempDir dir;
        const std::string tracePath = dir.file("trace.txt");
        HostBoard board(Bus::I2c, boardtest::flashWith(Bus::I2c), {"--trace=" + tracePath});
        ASSERT_TRUE(board.resident());
        const auto before = board.ctl().counters();
        {
            Leaver slow(board.directory() + "/board.sock", vboard::wire::Op::I2cXfer,
                        vboard::wire::Writer()
                            .u8(vboard::wire::kDefaultPin)
                            .u8(vboard::wire::kDefaultPin)
                            .u8(kI2cAddr)
                            .u16(1)
                            .u32(k.rateHz)
                            .u16(k.rxLen)
                            .bytes(k.tx)
                            .take());
            ASSERT_TRUE(slow.sent());
            // Leave only once the transfer is on the bus.
            char started[64];
            std::snprintf(started, sizeof started, "I2C master: addr 0x%02X write %zu read %u",
                          kI2cAddr, k.tx.size(), static_cast<unsigned>(k.rxLen));
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (readText(tracePath).find(started) == std::string::npos && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_NE(readText(tracePath).find(started), std::string::npos);
        }
        // The board gives the transfer up once it sees the client gone: the byte in flight
        // ends (about 4.5 s at 2 Hz) and a STOP frees the bus, long before the transfer's own
        // end two minutes on.
        const auto t0 = Clock::now();
        const auto bound = t0 + std::chrono::seconds(20);
        while (readText(tracePath).find("(given up)") == std::string::npos &&
               Clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string trace = readText(tracePath);
        EXPECT_NE(trace.find("I2C master: transfer given up"), std::string::npos);
        ASSERT_NE(trace.find("(given up)"), std::string::npos) << "ended with STOP within 20 s";
        // The abandoned transfer ended with a STOP, so the boot loader counts it as a completed
        // transfer that was no request: it takes the next one as the host's read of the absent
        // response (no IRQ), as after any unanswered request, and answers the one after.
        EXPECT_FALSE(board.resident()) << "the next transfer is taken as the response read";
        EXPECT_TRUE(board.resident()) << "the boot loader answers WHO_AM_I";
        auto after = board.ctl().counters();
        EXPECT_EQ(after["guestErrors"], before.at("guestErrors"));
        EXPECT_EQ(after["cpuFaults"], before.at("cpuFaults"));
        EXPECT_EQ(after["cpuResets"], before.at("cpuResets"));
        EXPECT_EQ(after["lockedUp"], before.at("lockedUp"));
    }
}

}  // namespace

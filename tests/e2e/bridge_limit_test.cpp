// The bridge library's sim backend against a stand-in board that answers late or never: a call
// waits for its reply as long as the request's bus time plus the margin
// (QVTBRIDGE_REPLY_MARGIN_MS, 3000 ms by default), then returns -17.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "e2e_support.h"
#include "fake_board.h"
#include "qvtbridge.h"
#include "vboard/wire.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using vboard::wire::Op;

// Sets or clears the margin variable for one test, restoring the old value afterwards.
class MarginEnv {
  public:
    explicit MarginEnv(const char* value) {
        if (const char* old = std::getenv(kName)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(kName, value, 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ~MarginEnv() {
        if (old_) {
            ::setenv(kName, old_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }

  private:
    static constexpr const char* kName = "QVTBRIDGE_REPLY_MARGIN_MS";
    std::optional<std::string> old_;
};

class BridgeLimit : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("QVTBRIDGE_SOCKET", dir_.file("fake.sock").c_str(), 1); }
    TempDir dir_;
};

// Answers Info at once and every other request after `delay`.
BoardPolicy lateBoard(std::chrono::milliseconds delay) {
    return [delay](const BoardRequest& r) {
        if (r.op == static_cast<uint8_t>(Op::Info)) {
            return infoAnswer();
        }
        if (r.op == static_cast<uint8_t>(Op::SpiXfer)) {
            // The board sends back as many bytes as it received (tx after 4 pins and the rate).
            vboard::wire::Reader in(r.payload);
            in.u32();
            in.u32();
            return BoardAction::answer(0, vboard::wire::Writer().bytes(in.bytes()).take(), delay);
        }
        return BoardAction::answer(0, vboard::wire::Writer().u32(0xFFFFFFFF).take(), delay);
    };
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A slow bus rate lengthens the limit by the transfer's bus time; the same late reply at a fast
// rate is past the limit.
TEST_F(BridgeLimit, LimitIsTheBusTimePlusTheMargin) {
    struct Case {
        uint32_t rateHz;
        int32_t result;
        double minSeconds, maxSeconds;
    };
    // 500 bytes: 4 s at 1 kHz, 2 ms at 2 MHz; the reply comes after 1.5 s, the margin is 0.5 s.
    // The result tells whether the call waited for the reply; the upper bounds only catch a
    // wait far beyond the limit.
    const Case cases[] = {{1000, 500, 1.4, 10}, {2'000'000, QVTBRIDGE_ERR_NODEV, 0.45, 10}};
    const MarginEnv margin("500");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateHz);
        FakeBoard board(dir_.file("fake.sock"), lateBoard(1500ms));
        QVTBRIDGE_HANDLE dev = QVTBRIDGE_Open(0);
        ASSERT_NE(dev, nullptr);
        const BridgeSpiConfig config{c.rateHz, 0x00031E07};
        QVTBRIDGE_PORT port = SPI_Open(dev, &config, 0);
        ASSERT_NE(port, nullptr);
        std::vector<uint8_t> tx(500, 0x5A);
        std::vector<uint8_t> rx(500, 0);
        BridgeSpiXfer xfer{500, 0x0F00, tx.data(), rx.data()};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SPI_Transfer(port, &xfer), c.result);
        const double took = secondsSince(start);
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        SPI_Close(port);
        QVTBRIDGE_Close(dev);
    }
}

// The margin comes from QVTBRIDGE_REPLY_MARGIN_MS; without it (or with a value that is not a
// number of milliseconds) it is 3 s.
TEST_F(BridgeLimit, MarginComesFromTheEnvironment) {
    struct Case {
        const char* env;
        std::chrono::milliseconds replyDelay;
        int32_t result;
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {
        {"2500", 1500ms, 0, 1.4, 10},
        {"300", 1500ms, QVTBRIDGE_ERR_NODEV, 0.25, 10},
        {nullptr, 1500ms, 0, 1.4, 10},
        // The default: about 3 s, far from the reply that comes after a minute.
        {nullptr, 60s, QVTBRIDGE_ERR_NODEV, 2.95, 10},
        {"soon", 60s, QVTBRIDGE_ERR_NODEV, 2.95, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env != nullptr ? c.env : "(unset)");
        const MarginEnv margin(c.env);
        FakeBoard board(dir_.file("fake.sock"), lateBoard(c.replyDelay));
        QVTBRIDGE_HANDLE dev = QVTBRIDGE_Open(0);
        ASSERT_NE(dev, nullptr);
        uint32_t value = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GPIO_ReadPort(dev, 1, &value), c.result);
        const double took = secondsSince(start);
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        QVTBRIDGE_Close(dev);
    }
}

// A board that never answers Info is not found, after one margin.
TEST_F(BridgeLimit, SilentBoardIsNotFound) {
    const MarginEnv margin("400");
    FakeBoard board(dir_.file("fake.sock"),
                    [](const BoardRequest&) { return BoardAction::ignore(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QVTBRIDGE_GetNumPorts(QVTBRIDGE_VID, QVTBRIDGE_PID), 0);
    EXPECT_EQ(QVTBRIDGE_Open(0), nullptr);
    EXPECT_LE(secondsSince(start), 3.0);
}

}  // namespace
}  // namespace e2e

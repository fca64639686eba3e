// The I2C boot loader (sbl_i2c.bin) holds the master's clock only briefly: at 400 kHz each
// event of a long transfer (the address, every byte written or read) is answered well within
// 1.5 us of its arrival, so a block exchange is held up by a few percent of its bus time. The
// stretching is read off the board's trace: a transfer lasts its bit times plus the time the
// slave held SCL low.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_harness.h"
#include "i2c_transfer_times.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint64_t kCpuHz = 30'000'000;
constexpr uint64_t kBitHz = 400'000;
constexpr uint8_t kAddr = 0x18;
// Generous: the slave answers within a few dozen cycles; a slave step of a few function calls
// per byte takes well over 50.
constexpr uint64_t kMaxStretchPerEventCycles = 45;  // 1.5 us

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return v;
}

TEST(I2cClockStretch, EveryEventOfABlockTransferIsAnsweredPromptly) {
    qvt_board::TempDir dir;
    const std::string trace = dir.file("trace.txt");
    HostBoard b(Bus::I2c, boardtest::flashWith(Bus::I2c), {"--trace=" + trace});
    const auto data = pattern(512, 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint8_t> response;
        size_t transfer;  // 0: the request write, 1: the response read
        size_t bytes;
    } cases[] = {
        {"WRITE_BLOCK request", req::writeBlock(20, data), resp::status(0xA6, 0), 0, 520},
        {"READ_BLOCK response", req::readBlock(20), resp::data(0xA7, data), 1, 520},
        {"PAGE_WRITE request", req::pageWrite(170, pattern(64, 9)), resp::header(0xAA, 0), 0, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t since = b.now();

        const auto r = b.exchange(c.request, c.response.size());

        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.response);
        const auto xfers = boardtest::i2cTransfersInTrace(trace, kAddr, since);
        ASSERT_EQ(xfers.size(), 2u);
        const boardtest::I2cTransferTime& t = xfers[c.transfer];
        ASSERT_EQ(t.bytes(), c.bytes);
        const uint64_t stretch = boardtest::i2cStretchCycles(t, kBitHz, kCpuHz);
        const uint64_t events = t.bytes() + 1;
        EXPECT_LE(stretch, kMaxStretchPerEventCycles * events)
            << stretch / events << " cycles per event";
    }
}

// The measure itself: each transfer of an exchange is found with its direction and length, and
// lasts at least its bit times, so the stretching it yields is what the slave added.
TEST(I2cClockStretch, TraceGivesEveryTransferItsBitTimes) {
    qvt_board::TempDir dir;
    const std::string trace = dir.file("trace.txt");
    HostBoard b(Bus::I2c, boardtest::flashWith(Bus::I2c), {"--trace=" + trace});
    const uint64_t since = b.now();

    const auto r = b.exchange(req::code(0xA0), 4);

    ASSERT_TRUE(r.has_value());
    const auto xfers = boardtest::i2cTransfersInTrace(trace, kAddr, since);
    ASSERT_EQ(xfers.size(), 2u);
    EXPECT_EQ(xfers[0].wrote, 1u);
    EXPECT_EQ(xfers[0].read, 0u);
    EXPECT_EQ(xfers[1].wrote, 0u);
    EXPECT_EQ(xfers[1].read, 4u);
    for (const auto& t : xfers) {
        const uint64_t bitCycles = boardtest::i2cTransferBits(t.bytes()) * kCpuHz / kBitHz;
        EXPECT_GE(t.done - t.start, bitCycles);
        EXPECT_LT(t.done - t.start, bitCycles + kMaxStretchPerEventCycles * (t.bytes() + 1));
    }
    EXPECT_LT(xfers[0].done, xfers[1].start);
}

}  // namespace

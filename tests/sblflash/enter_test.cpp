// enterBootLoader against the real images on the virtual board. A resident boot loader takes
// the stray one-byte entry request as a request it does not accept and then answers every
// command as before; the I2C application hands over to the boot loader while its key is held;
// an application that never hands over (the SPI one, or the I2C one with its key released) is
// reported as no boot loader answering, typed, within the time-out times the attempts.
#include <gtest/gtest.h>

#include <chrono>

#include "sblflash_support.h"
#include "sblhost/device.h"

namespace sblflash_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kKey = 13;  // P0_13, low = pressed
// Short per-request time-out and one retry: a PROBE that nobody answers gives up after about
// 2 s. The bound checked is generous for a loaded machine.
constexpr int kTimeoutMs = 1000;
constexpr int kRetries = 1;
constexpr auto kGiveUpBound = std::chrono::seconds(10);

sblhost::Bus hostBus(Bus b) {
    return b == Bus::Spi ? sblhost::Bus::Spi : sblhost::Bus::I2c;
}

// The bridge link with every request transfer recorded.
class RecordingLink final : public sblhost::Link {
  public:
    RecordingLink(std::unique_ptr<sblhost::Link> inner, std::vector<std::vector<uint8_t>>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    sblhost::Bus bus() const override { return inner_->bus(); }
    int32_t write(const uint8_t* tx, size_t n) override {
        writes_.emplace_back(tx, tx + n);
        return inner_->write(tx, n);
    }
    int32_t read(uint8_t* rx, size_t n) override { return inner_->read(rx, n); }
    int32_t irqLow(bool& low) override { return inner_->irqLow(low); }

  private:
    std::unique_ptr<sblhost::Link> inner_;
    std::vector<std::vector<uint8_t>>& writes_;
};

std::unique_ptr<sblhost::Device> openDevice(Board& board, Bus bus,
                                            std::vector<std::vector<uint8_t>>& writes) {
    auto link = sblhost::openBridgeLink(board.socket(), hostBus(bus));
    if (!link) {
        return nullptr;
    }
    sblhost::DeviceOptions o;
    o.timeoutMs = kTimeoutMs;
    o.retries = kRetries;
    return std::make_unique<sblhost::Device>(
        std::make_unique<RecordingLink>(std::move(link), writes), o);
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    return v;
}

class EnterResident : public ::testing::TestWithParam<Bus> {};

// No application: the boot loader is resident. The request succeeds, and the commands after
// it are answered correctly, a write and its read-back included.
TEST_P(EnterResident, SucceedsAndLeavesTheExchangeInStep) {
    const Bus bus = GetParam();
    Board board(bus);
    std::vector<std::vector<uint8_t>> writes;
    auto dev = openDevice(board, bus, writes);
    ASSERT_TRUE(dev);
    const auto r = dev->enterBootLoader(sblhost::defaultPinSetup(hostBus(bus)));
    ASSERT_EQ(r.outcome, sblhost::Outcome::Ok) << sblhost::outcomeName(r.outcome);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], std::vector<uint8_t>{0x30}) << "the entry request goes out first";

    EXPECT_TRUE(dev->whoAmI().ok());
    const auto v = dev->getVersion();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value, (std::array<uint8_t, 2>{0, 3}));
    const std::vector<uint8_t> loader =
        readFile(firmwarePath(bus == Bus::Spi ? "sbl.bin" : "sbl_i2c.bin"));
    const auto first = dev->readBlock(0);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, std::vector<uint8_t>(loader.begin(), loader.begin() + 512));
    const std::vector<uint8_t> data = pattern(512, 5);
    ASSERT_TRUE(dev->writeBlock(sblhost::kFirstAppBlock, data.data()).ok());
    const auto back = dev->readBlock(sblhost::kFirstAppBlock);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value, data);
    EXPECT_EQ(board.flash(kSlot1, 512), data);
    EXPECT_EQ(dev->stats().retries, 0u) << "every command after the request answered at once";
}

INSTANTIATE_TEST_SUITE_P(Buses, EnterResident, ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto& info) {
                             return std::string(info.param == Bus::Spi ? "Spi" : "I2c");
                         });

// An application started from slot 1 at power-on; the request succeeds only where the
// application hands over.
TEST(EnterFromApplication, SucceedsOnlyWhereTheApplicationHandsOver) {
    struct Case {
        const char* name;
        Bus bus;
        const char* app;
        bool keyHeld;
        sblhost::Outcome expected;
    };
    const Case cases[] = {
        {"I2C application, key held", Bus::I2c, "sblapp_i2c", true, sblhost::Outcome::Ok},
        {"I2C application, key released", Bus::I2c, "sblapp_i2c", false, sblhost::Outcome::Timeout},
        {"SPI application", Bus::Spi, "sblapp_spi", false, sblhost::Outcome::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = patternedImage(c.app, 1500);
        Board board(c.bus, flashWith(c.bus, image));

        // The application runs: the I2C one has switched its red LED on, the SPI one blinks.
        board.ctl().run(15'000'000);
        if (c.bus == Bus::I2c) {
            const std::vector<bool> red = board.pinLevels(kLedRed);
            ASSERT_FALSE(red.empty());
            ASSERT_FALSE(red.back()) << "red LED on";
        } else {
            ASSERT_GE(board.pinChanges(kLedBlue), 2u) << "blue LED blinks";
        }
        if (c.keyHeld) {
            board.ctl().holdPin(kKey, vboard::PinDrive::Low);
        }

        std::vector<std::vector<uint8_t>> writes;
        auto dev = openDevice(board, c.bus, writes);
        ASSERT_TRUE(dev);
        const auto start = Clock::now();
        const auto r = dev->enterBootLoader(sblhost::defaultPinSetup(hostBus(c.bus)));
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.outcome, c.expected) << sblhost::outcomeName(r.outcome);
        EXPECT_LT(took, kGiveUpBound);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes[0], std::vector<uint8_t>{0x30});
        if (c.expected != sblhost::Outcome::Ok) {
            // Unanswered PROBEs are paced, not sent back to back: at most one a millisecond.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
            EXPECT_LE(dev->stats().probes, static_cast<uint64_t>(ms) + 1);
            continue;
        }
        // The boot loader stays resident although slot 1 holds a valid image, and serves.
        EXPECT_TRUE(dev->whoAmI().ok());
        const auto check = dev->checkImage();
        ASSERT_TRUE(check.ok());
        EXPECT_EQ(check.value, 0u);
        const auto block = dev->readBlock(sblhost::kFirstAppBlock);
        ASSERT_TRUE(block.ok());
        EXPECT_EQ(block.value, std::vector<uint8_t>(image.begin(), image.begin() + 512));
    }
}

// sblflash enter: status 0 and the boot loader serving where the application hands over,
// status 2 (no device) where it does not.
TEST(SblflashEnter, ReportsWhetherTheBootLoaderAnswers) {
    struct Case {
        const char* name;
        Bus bus;
        const char* app;
        bool keyHeld;
        int status;
        const char* outcome;
    };
    const Case cases[] = {
        {"I2C application, key held", Bus::I2c, "sblapp_i2c", true, 0, "done"},
        {"SPI application", Bus::Spi, "sblapp_spi", false, 2, "no-device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board(c.bus, flashWith(c.bus, patternedImage(c.app, 1500)));
        board.ctl().run(15'000'000);
        if (c.keyHeld) {
            board.ctl().holdPin(kKey, vboard::PinDrive::Low);
        }
        std::vector<std::string> args = {"enter", "--json", "--timeout", "1000", "--retries", "1"};
        const auto common = boardArgs(c.bus, board.socket());
        args.insert(args.end(), common.begin(), common.end());
        const auto start = Clock::now();
        const RunResult r = runSblflash(args, 60000);
        EXPECT_LT(Clock::now() - start, kGiveUpBound);
        ASSERT_EQ(r.status, c.status) << r.err << r.out;
        const JsonValue j = r.json();
        EXPECT_EQ(j["command"].str, "enter");
        EXPECT_EQ(j["boards"][0]["outcome"].str, c.outcome);
        if (c.status == 0) {
            std::vector<std::string> info = {"info"};
            info.insert(info.end(), common.begin(), common.end());
            const RunResult i = runSblflash(info);
            EXPECT_EQ(i.status, 0) << i.err;
        }
    }
}

}  // namespace
}  // namespace sblflash_test

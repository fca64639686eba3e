// The library's recovery: a link that flips one random bit in some of its transfers (requests
// and answers alike) between the library and a real boot loader. With retries the update,
// the verify and the check come through, and the retries are counted; without them one
// corrupted write makes the update fail.
#include <gtest/gtest.h>

#include <random>

#include "sblflash_support.h"
#include "sblhost/device.h"
#include "sblhost/operations.h"

namespace sblflash_test {
namespace {

class FlakyLink final : public sblhost::Link {
  public:
    // Each transfer gets a flipped bit with probability `rate`; besides, the `flipBlockWrite`-th
    // WRITE_BLOCK request (from 1; 0 none) gets bit 0 of its byte 100 flipped.
    FlakyLink(std::unique_ptr<sblhost::Link> inner, double rate, uint32_t seed,
              unsigned flipBlockWrite = 0)
        : inner_(std::move(inner)), rate_(rate), rng_(seed), flipBlockWrite_(flipBlockWrite) {}
    sblhost::Bus bus() const override { return inner_->bus(); }
    int32_t write(const uint8_t* tx, size_t n) override {
        std::vector<uint8_t> copy(tx, tx + n);
        maybeFlip(copy.data(), n);
        if (n == 520 && tx[0] == 0xA6 && ++blockWrites_ == flipBlockWrite_) {
            copy[100] ^= 1;
            ++flips;
        }
        return inner_->write(copy.data(), n);
    }
    int32_t read(uint8_t* rx, size_t n) override {
        const int32_t r = inner_->read(rx, n);
        if (r > 0) {
            maybeFlip(rx, n);
        }
        return r;
    }
    int32_t irqLow(bool& low) override { return inner_->irqLow(low); }
    uint64_t flips = 0;

  private:
    void maybeFlip(uint8_t* p, size_t n) {
        if (std::uniform_real_distribution<double>(0, 1)(rng_) < rate_) {
            const size_t bit = std::uniform_int_distribution<size_t>(0, n * 8 - 1)(rng_);
            p[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            ++flips;
        }
    }
    std::unique_ptr<sblhost::Link> inner_;
    double rate_;
    std::mt19937 rng_;
    unsigned flipBlockWrite_;
    unsigned blockWrites_ = 0;
};

struct Case {
    const char* name;
    Bus bus;
    const char* app;
    double rate;
    uint32_t seed;
    unsigned flipBlockWrite;
    int retries;
    bool succeeds;
};

class SblhostRetries : public ::testing::TestWithParam<Case> {};

TEST_P(SblhostRetries, AFlakyLinkIsOvercomeByRetries) {
    const Case c = GetParam();
    const std::vector<uint8_t> image = patternedImage(c.app, 8000);
    Board board(c.bus);
    auto inner = sblhost::openBridgeLink(board.socket(),
                                         c.bus == Bus::Spi ? sblhost::Bus::Spi : sblhost::Bus::I2c);
    ASSERT_TRUE(inner);
    auto flaky = std::make_unique<FlakyLink>(std::move(inner), c.rate, c.seed, c.flipBlockWrite);
    FlakyLink* link = flaky.get();
    sblhost::DeviceOptions opts;
    opts.timeoutMs = 200;
    opts.retries = c.retries;
    sblhost::Device dev(std::move(flaky), opts);

    const auto probe = dev.probe(sblhost::defaultPinSetup(dev.bus()));
    ASSERT_TRUE(probe.ok());
    const auto rep = sblhost::update(dev, image, {});
    if (!c.succeeds) {
        EXPECT_EQ(rep.outcome, sblhost::Outcome::Status) << "the corrupted write is refused";
        EXPECT_EQ(rep.status, 0x00010001u);
        EXPECT_EQ(rep.sectorsWritten, 0u);
        return;
    }
    ASSERT_EQ(rep.outcome, sblhost::Outcome::Ok) << sblhost::outcomeName(rep.outcome);
    const auto v = sblhost::verify(dev, image);
    EXPECT_TRUE(v.matches()) << sblhost::outcomeName(v.outcome) << " " << v.blocksDiffering
                             << " flips " << link->flips << " requests " << dev.stats().requests;
    const auto check = dev.checkImage();
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check.value, 0u);
    EXPECT_EQ(board.flash(kSlot1, static_cast<uint32_t>(image.size())), image);
    EXPECT_GT(link->flips, 0u);
    EXPECT_GT(dev.stats().retries, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SblhostRetries,
    ::testing::Values(Case{"SpiSeed1", Bus::Spi, "sblapp_spi", 0.1, 1, 0, 6, true},
                      Case{"SpiSeed4", Bus::Spi, "sblapp_spi", 0.1, 4, 0, 6, true},
                      Case{"SpiSeed5", Bus::Spi, "sblapp_spi", 0.1, 5, 0, 6, true},
                      Case{"I2cSeed3", Bus::I2c, "sblapp_i2c", 0.1, 3, 0, 6, true},
                      Case{"I2cSeed6", Bus::I2c, "sblapp_i2c", 0.1, 6, 0, 6, true},
                      // Block 17's write is refused for its CRC and sent again.
                      Case{"OneCorruptedWriteRetried", Bus::Spi, "sblapp_spi", 0, 0, 2, 1, true},
                      Case{"OneCorruptedWriteNoRetries", Bus::Spi, "sblapp_spi", 0, 0, 2, 0,
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sblflash_test

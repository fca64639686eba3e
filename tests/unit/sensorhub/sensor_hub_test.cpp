// The sensor-hub stand-in on the chip model's buses, driven by the model's bus masters.
#include "sensorhub/sensor_hub.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace sensorhub {
namespace {

using Bytes = std::vector<uint8_t>;

class Rig {
  public:
    explicit Rig(Mode mode = Mode::Normal) {
        chip_.powerOnReset();
        HubConfig cfg;
        cfg.irqPin = kIrq;
        cfg.mode = mode;
        cfg.log = &log_;
        attachHub(chip_, std::make_shared<SensorHub>(chip_, cfg), i2cLines_, spiLines_);
    }

    chip::I2cResult i2c(uint8_t addr, const Bytes& tx, size_t rxLen) {
        std::optional<chip::I2cResult> r;
        chip_.i2cMasterTransfer(i2cLines_, addr, tx, rxLen, chip::I2cOptions{}, 400000,
                                [&r](const chip::I2cResult& x) { r = x; });
        runUntil([&r] { return r.has_value(); });
        return *r;
    }
    Bytes i2cRx(const Bytes& tx, size_t rxLen) {
        const chip::I2cResult r = i2c(kHubI2cAddr, tx, rxLen);
        EXPECT_EQ(r.status, chip::I2cStatus::Ok);
        return r.rx;
    }
    Bytes spi(const Bytes& tx) {
        std::optional<Bytes> rx;
        chip_.spiMasterTransfer(spiLines_, tx, 2000000,
                                [&rx](const chip::SpiResult& r) { rx = r.rx; });
        runUntil([&rx] { return rx.has_value(); });
        return *rx;
    }
    bool irqLow() const { return !chip_.pinLevel(kIrq); }
    std::string log() const { return log_.str(); }

  private:
    template <typename Done>
    void runUntil(Done done) {
        for (int i = 0; i < 100000 && !done(); ++i) {
            chip_.advance(100);
        }
        ASSERT_TRUE(done()) << "bus transfer did not complete";
    }

    static constexpr chip::PortPin kIrq = 15;
    chip::Chip chip_;
    std::ostringstream log_;
    chip::I2cWiring i2cLines_{14, 7};
    chip::SpiWiring spiLines_{24, 25, 20, 21};
};

Bytes learnDefault() {
    Bytes r(128, 0);
    const Bytes head = {0x53, 0, 0, 0,    0,    0,    10,   0,    0x70,
                        0x94, 3, 0, 0x28, 0x23, 0x94, 0x11, 0x30, 0x02};
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

TEST(SensorHubI2c, RepliesToCommands) {
    const struct {
        const char* name;
        Bytes tx;
        size_t rxLen;
        Bytes rx;
    } cases[] = {
        {"who am I", {0x00}, 1, {0x5A}},
        {"bare read", {}, 1, {0x5A}},
        {"nothing pending", {0x03}, 2, {0x00, 0x00}},
        {"read data with nothing taken", {0x04}, 2, {0x00, 0x00}},
        {"learned message before any pattern", {0x53}, 128, learnDefault()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_EQ(rig.i2cRx(c.tx, c.rxLen), c.rx);
        EXPECT_FALSE(rig.irqLow());
    }
}

// A probe after a command that has no reply still reads the id byte.
TEST(SensorHubI2c, BareReadAfterACommandWithoutReply) {
    Rig rig;
    rig.i2cRx({0x05}, 0);
    EXPECT_EQ(rig.i2cRx({}, 1), (Bytes{0x5A}));
}

TEST(SensorHubI2c, OtherAddressesAreRefusedAndLogged) {
    Rig rig;
    EXPECT_EQ(rig.i2c(0x19, {}, 1).status, chip::I2cStatus::AddrNack);
    EXPECT_NE(rig.log().find("i2c start 0x19 read nack"), std::string::npos) << rig.log();
}

// A batch announces a sample: the line goes low, the pending-data word hands it out and frees
// the line, READ_DATA returns it in pieces that continue each other.
TEST(SensorHubI2c, SensorSampleAnnouncedAndReadInPieces) {
    Rig rig;
    rig.i2cRx({0x24, 3, 0, 0, 0, 0, 0x20, 0x4E, 0, 0, 0x60, 0xEA, 0, 0}, 0);
    EXPECT_TRUE(rig.irqLow());
    EXPECT_EQ(rig.i2cRx({0x03}, 2), (Bytes{0x08, 0x00}));
    EXPECT_FALSE(rig.irqLow());
    EXPECT_EQ(rig.i2cRx({0x04}, 5), (Bytes{3, 0, 0x13, 0x23, 0x33}));
    EXPECT_EQ(rig.i2cRx({0x04}, 3), (Bytes{0x43, 0x53, 0x63}));
    EXPECT_EQ(rig.i2cRx({0x03}, 2), (Bytes{0x00, 0x00}));
}

Bytes irChunk(uint16_t offset, uint16_t size, uint8_t fill) {
    Bytes c(128, 0);
    c[0] = 0x50;
    c[4] = static_cast<uint8_t>(offset);
    c[5] = static_cast<uint8_t>(offset >> 8);
    c[6] = static_cast<uint8_t>(size);
    for (uint16_t i = 0; i < size; ++i) {
        c[8 + i] = fill;
    }
    return c;
}

// Full chunks ask for the next one, a short chunk ends the pattern; learn start announces the
// pattern as the learned message, and resume asks for a chunk once more.
TEST(SensorHubI2c, IrPatternChunksAndLearning) {
    Rig rig;
    const struct {
        Bytes chunk;
        bool asks;
    } chunks[] = {
        {irChunk(0, 120, 1), true}, {irChunk(120, 120, 2), true}, {irChunk(240, 60, 3), false}};
    for (const auto& c : chunks) {
        rig.i2cRx(c.chunk, 0);
        EXPECT_EQ(rig.irqLow(), c.asks);
        if (c.asks) {
            EXPECT_EQ(rig.i2cRx({0x03}, 2), (Bytes{0x78, 0x20}));
        }
    }
    rig.i2cRx({0x52}, 0);
    EXPECT_EQ(rig.i2cRx({0x03}, 2), (Bytes{0x2C, 0x41}));  // 0x4000 | 300
    const Bytes learned = rig.i2cRx({0x53}, 128);
    EXPECT_EQ(learned[6], 120);  // size: the first 120 bytes of the pattern
    EXPECT_EQ(learned[8], 1);
    EXPECT_EQ(learned[127], 1);
    rig.i2cRx({0x06}, 0);
    EXPECT_EQ(rig.i2cRx({0x03}, 2), (Bytes{0x78, 0x20}));
}

// Every SPI command is answered with a frame read after the line falls: header (marker, code,
// length), then the payload, in one selection or two.
TEST(SensorHubSpi, FramedRepliesPacedByTheLine) {
    Rig rig;
    rig.spi({0x00});
    EXPECT_TRUE(rig.irqLow());
    EXPECT_EQ(rig.spi(Bytes(4, 0)), (Bytes{0x48, 0x00, 0x01, 0x00}));
    EXPECT_FALSE(rig.irqLow());
    EXPECT_EQ(rig.spi(Bytes(1, 0)), (Bytes{0x5A}));

    // A flush: its one-byte reply first, then the sample as a frame of its own.
    rig.spi({0x25, 7});
    EXPECT_EQ(rig.spi(Bytes(5, 0)), (Bytes{0x48, 0x25, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(rig.irqLow());
    EXPECT_EQ(rig.spi(Bytes(4, 0)), (Bytes{0x48, 0xFF, 0x08, 0x00}));
    EXPECT_EQ(rig.spi(Bytes(8, 0)), (Bytes{7, 0, 0x17, 0x27, 0x37, 0x47, 0x57, 0x67}));
    EXPECT_FALSE(rig.irqLow());
}

TEST(SensorHubModes, SilentNeverRaisesTheLine) {
    Rig rig(Mode::Silent);
    rig.i2cRx({0x24, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    EXPECT_FALSE(rig.irqLow());
    EXPECT_EQ(rig.i2cRx({0x00}, 1), (Bytes{0x00}));
    rig.spi({0xA0});
    EXPECT_FALSE(rig.irqLow());
}

uint32_t crc32(const Bytes& b, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= b[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(SensorHubModes, BadCrcAnswersBootLoaderReadsWithACorruptCrc) {
    const struct {
        Bytes request;
        size_t data;
    } cases[] = {{{0xA7, 0, 5, 0}, 512}, {{0xAB, 0, 3, 0}, 64}, {{0xAD, 0x40, 1, 0}, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request[0]);
        Rig rig(Mode::BadCrc);
        rig.i2cRx(c.request, 0);
        EXPECT_TRUE(rig.irqLow());
        const Bytes resp = rig.i2cRx({}, c.data + 8);
        EXPECT_FALSE(rig.irqLow());
        EXPECT_EQ(resp[0], 0x55);
        EXPECT_EQ(resp[1], c.request[0]);
        EXPECT_EQ(resp[2] | (resp[3] << 8), c.data + 8);
        EXPECT_EQ(le32(resp, 4 + c.data), crc32(resp, 4 + c.data) ^ 1u);
    }
    // Over SPI the whole response is read in one selection, whatever is left after it dropped.
    Rig rig(Mode::BadCrc);
    rig.spi({0xA0});
    EXPECT_TRUE(rig.irqLow());
    EXPECT_EQ(rig.spi(Bytes(4, 0)), (Bytes{0x55, 0xA0, 0x04, 0x00}));
    rig.spi({0x00});
    EXPECT_EQ(rig.spi(Bytes(5, 0)), (Bytes{0x48, 0x00, 0x01, 0x00, 0x5A}));
}

}  // namespace
}  // namespace sensorhub

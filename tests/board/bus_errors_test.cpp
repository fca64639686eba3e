// Bit flips injected into the bridge's transfers (--bus-errors): a board in this process with a
// recording device on its I2C and SPI lines shows, for every transfer, what the device got and
// what the host got back, so the number of flipped bits per transfer is counted exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "board.h"
#include "bus_errors.h"
#include "vboard/wire.h"

namespace {

using vboard::Board;
using vboard::BoardConfig;
using vboard::BusErrorConfig;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAddr = 0x50;

uint8_t devicePattern(size_t i) {
    return static_cast<uint8_t>(i * 37 + 11);
}

// Takes every byte written and answers each read or frame with devicePattern(index). Touched by
// the board's CPU thread during a transfer and by the test between transfers (handle() returns
// only after the transfer is complete).
class Recorder : public chip::I2cDevice, public chip::SpiDevice {
  public:
    Bytes seen;
    size_t nextOut = 0;

    bool start(uint8_t addr7, bool) override { return addr7 == kAddr; }
    bool write(uint8_t byte) override {
        seen.push_back(byte);
        return true;
    }
    uint8_t read(bool) override { return devicePattern(nextOut++); }
    uint8_t exchange(uint8_t mosi) override {
        seen.push_back(mosi);
        return devicePattern(nextOut++);
    }
    void clear() {
        seen.clear();
        nextOut = 0;
    }
};

struct Transfer {
    bool spi;
    Bytes tx;
    uint16_t rxLen;  // I2C only; SPI receives tx.size()
};

struct Outcome {
    unsigned sentFlips = 0;      // bits the device got differently from what the host sent
    unsigned receivedFlips = 0;  // bits the host got differently from what the device sent
    std::vector<std::pair<size_t, unsigned>> where;  // (transfer, bit position) of each flip
};

constexpr unsigned kReceivedBit = 1u << 20;  // marks a position in the received bytes

// Bit positions where `got` differs from `want`, each plus `mark`.
std::vector<unsigned> differingBits(const Bytes& got, const Bytes& want, unsigned mark) {
    EXPECT_EQ(got.size(), want.size());
    std::vector<unsigned> bits;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        for (unsigned b = 0; b < 8; ++b) {
            if (((got[i] ^ want[i]) >> b) & 1u) {
                bits.push_back(mark + static_cast<unsigned>(i * 8 + b));
            }
        }
    }
    return bits;
}

class BoardUnderTest {
  public:
    explicit BoardUnderTest(const BusErrorConfig& errors) {
        BoardConfig cfg;
        cfg.busErrors = errors;
        cfg.attachDevices = [dev = dev_, i2c = cfg.i2c, spi = cfg.spi](chip::Chip& chip) {
            chip.attachI2cDevice(i2c, dev);
            chip.attachSpiDevice(spi, dev);
        };
        board_ = std::make_unique<Board>(cfg);
        board_->start();
    }
    ~BoardUnderTest() { board_->stop(); }

    // Runs the transfer; returns the bytes the host got back and fills `seen` with the device's.
    Bytes run(const Transfer& t, Bytes& seen) {
        dev_->clear();
        vboard::wire::Writer w;
        constexpr uint8_t d = vboard::wire::kDefaultPin;
        vboard::wire::Op op;
        if (t.spi) {
            op = vboard::wire::Op::SpiXfer;
            w.u8(d).u8(d).u8(d).u8(d).u32(0).bytes(t.tx);
        } else {
            op = vboard::wire::Op::I2cXfer;
            w.u8(d).u8(d).u8(kAddr).u16(0).u32(0).u16(t.rxLen).bytes(t.tx);
        }
        const vboard::Reply r = board_->handle(static_cast<uint8_t>(op), w.take());
        if (r.status != 0) {
            throw std::runtime_error("transfer failed with status " + std::to_string(r.status));
        }
        seen = dev_->seen;
        vboard::wire::Reader in(r.payload);
        return in.bytes();
    }

    uint64_t counter(const std::string& name) {
        const vboard::Reply r =
            board_->handle(static_cast<uint8_t>(vboard::wire::Op::Counters), {});
        vboard::wire::Reader in(r.payload);
        for (uint32_t n = in.u32(); n > 0; --n) {
            const std::string key = in.str();
            const uint64_t value = in.u64();
            if (key == name) {
                return value;
            }
        }
        throw std::runtime_error("no counter " + name);
    }

  private:
    std::shared_ptr<Recorder> dev_ = std::make_shared<Recorder>();
    std::unique_ptr<Board> board_;
};

// SPI selections and I2C transactions of assorted lengths: write only, read only, both.
std::vector<Transfer> transfers() {
    std::vector<Transfer> list;
    for (size_t i = 0; i < 120; ++i) {
        Bytes tx(1 + (i * 7) % 33);
        for (size_t k = 0; k < tx.size(); ++k) {
            tx[k] = static_cast<uint8_t>(i * 13 + k * 5);
        }
        switch (i % 4) {
            case 0:
                list.push_back({true, tx, 0});
                break;
            case 1:
                list.push_back({false, tx, 0});
                break;
            case 2:
                list.push_back({false, {}, static_cast<uint16_t>(tx.size())});
                break;
            default:
                list.push_back({false, tx, static_cast<uint16_t>(1 + i % 9)});
                break;
        }
    }
    return list;
}

Outcome runAll(BoardUnderTest& board, const std::vector<Transfer>& list) {
    Outcome o;
    for (size_t i = 0; i < list.size(); ++i) {
        const Transfer& t = list[i];
        Bytes seen;
        const Bytes rx = board.run(t, seen);
        Bytes deviceSent(t.spi ? t.tx.size() : t.rxLen);
        for (size_t k = 0; k < deviceSent.size(); ++k) {
            deviceSent[k] = devicePattern(k);
        }
        const auto sent = differingBits(seen, t.tx, 0);
        const auto received = differingBits(rx, deviceSent, kReceivedBit);
        o.sentFlips += static_cast<unsigned>(sent.size());
        o.receivedFlips += static_cast<unsigned>(received.size());
        for (unsigned b : sent) {
            o.where.push_back({i, b});
        }
        for (unsigned b : received) {
            o.where.push_back({i, b});
        }
        EXPECT_LE(sent.size() + received.size(), 1u) << "transfer " << i;
    }
    return o;
}

TEST(BusErrors, RateOneFlipsExactlyOneBitOfEveryTransferAndRateZeroNone) {
    const std::vector<Transfer> list = transfers();
    const struct {
        const char* what;
        BusErrorConfig cfg;
        size_t flips;  // per transfer
    } cases[] = {
        {"rate 1", {1.0, 1}, 1},
        {"rate 1, another seed", {1.0, 99}, 1},
        {"rate 0", {0.0, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardUnderTest board(c.cfg);
        const Outcome o = runAll(board, list);
        EXPECT_EQ(o.sentFlips + o.receivedFlips, c.flips * list.size());
        EXPECT_EQ(o.where.size(), c.flips * list.size());
        EXPECT_EQ(board.counter("busErrorsInjected"), c.flips * list.size());
        if (c.flips != 0) {
            // Both directions are hit, at many different places.
            EXPECT_GT(o.sentFlips, list.size() / 5);
            EXPECT_GT(o.receivedFlips, list.size() / 5);
            std::vector<unsigned> positions;
            for (const auto& w : o.where) {
                positions.push_back(w.second);
            }
            std::sort(positions.begin(), positions.end());
            positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
            EXPECT_GT(positions.size(), list.size() / 3);
        }
    }
}

TEST(BusErrors, SeedGivesTheSameFaultsAndRateSetsTheirShare) {
    const std::vector<Transfer> list = transfers();
    auto faults = [&](BusErrorConfig cfg) {
        BoardUnderTest board(cfg);
        return runAll(board, list).where;
    };
    const auto a = faults({0.5, 7});
    EXPECT_EQ(faults({0.5, 7}), a);
    EXPECT_NE(faults({0.5, 8}), a);
    // One seed, so a fixed count; the bounds only say that RATE is the share of transfers hit.
    EXPECT_GT(a.size(), list.size() * 3 / 10);
    EXPECT_LT(a.size(), list.size() * 7 / 10);
}

// The traffic counters the host tools' figures read: one per transfer, bytes as requested.
TEST(BusErrors, BridgeTrafficIsCounted) {
    const std::vector<Transfer> list = transfers();
    BoardUnderTest board({0.0, 1});
    runAll(board, list);
    uint64_t spi = 0, spiBytes = 0, i2c = 0, i2cBytes = 0;
    for (const Transfer& t : list) {
        (t.spi ? spi : i2c) += 1;
        (t.spi ? spiBytes : i2cBytes) += t.tx.size() + t.rxLen;
    }
    EXPECT_EQ(board.counter("bridgeSpiTransfers"), spi);
    EXPECT_EQ(board.counter("bridgeSpiBytes"), spiBytes);
    EXPECT_EQ(board.counter("bridgeI2cTransactions"), i2c);
    EXPECT_EQ(board.counter("bridgeI2cBytes"), i2cBytes);
    EXPECT_EQ(board.counter("bridgeSpiRateHz"), BoardConfig{}.spiRateHz);
    EXPECT_EQ(board.counter("bridgeI2cRateHz"), BoardConfig{}.i2cRateHz);
}

TEST(BusErrors, OptionValues) {
    const struct {
        const char* text;
        double rate;
        uint64_t seed;
    } good[] = {
        {"1", 1.0, 1}, {"0", 0.0, 1}, {"0.05,42", 0.05, 42}, {"1,0", 1.0, 0}, {"0.5,0x10", 0.5, 16},
    };
    for (const auto& g : good) {
        const BusErrorConfig cfg = vboard::parseBusErrors(g.text);
        EXPECT_EQ(cfg.rate, g.rate) << g.text;
        EXPECT_EQ(cfg.seed, g.seed) << g.text;
    }
    const char* bad[] = {
        "",       "1.5",    "-0.1", "-0",   "nan",  "inf", "0.5,",
        "0.5,x",  "0.5,-1", "abc",  " 0.5", "0.5x", ",3",  "0.5,18446744073709551616",
        "0.5,1,2"};
    for (const char* b : bad) {
        EXPECT_THROW(vboard::parseBusErrors(b), std::invalid_argument) << "'" << b << "'";
    }
}

}  // namespace

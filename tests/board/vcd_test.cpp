// The board's waveform file (--vcd): a boot loader exchange recorded and decoded by sigrok-cli's
// SPI and I2C decoders must give back exactly the bytes that went over the bridge, and the file
// must be a complete recording (flash busy pulses, a final timestamp after the last change).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint8_t kI2cAddr = 0x18;
constexpr uint8_t kAbsentAddr = 0x50;

// ---- The recording as a file --------------------------------------------------------------

struct Vcd {
    std::map<std::string, std::string> codeOf;  // signal name -> identifier code
    std::map<std::string, std::vector<std::pair<uint64_t, bool>>> changes;  // by code, after #0
    uint64_t lastChange = 0;
    uint64_t finalStamp = 0;
    bool timescaleNs = false;
};

Vcd parseVcd(const std::string& path) {
    std::ifstream in(path);
    Vcd v;
    std::string line;
    uint64_t t = 0;
    bool body = false;
    while (std::getline(in, line)) {
        if (line.rfind("$timescale", 0) == 0) {
            v.timescaleNs = line.find("1 ns") != std::string::npos;
        } else if (line.rfind("$var", 0) == 0) {
            std::istringstream f(line);
            std::string var, kind, width, code, name;
            f >> var >> kind >> width >> code >> name;
            v.codeOf[name] = code;
        } else if (line.rfind("$enddefinitions", 0) == 0) {
            body = true;
        } else if (body && !line.empty() && line[0] == '#') {
            t = std::stoull(line.substr(1));
            v.finalStamp = t;
        } else if (body && !line.empty() && (line[0] == '0' || line[0] == '1') && t > 0) {
            v.changes[line.substr(1)].emplace_back(t, line[0] == '1');
            v.lastChange = t;
        }
    }
    return v;
}

// Output lines of a command (stderr discarded).
std::vector<std::string> runLines(const std::string& cmd) {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen((cmd + " 2>/dev/null").c_str(), "r"), pclose);
    if (!p) {
        return lines;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p.get()) != nullptr) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        lines.push_back(s);
    }
    return lines;
}

// sigrok-cli on the file; `decoder` with its channel options, `classes` the annotations shown.
// Idle stretches are compressed: the decoders follow edges, not absolute time.
std::vector<std::string> decode(const std::string& vcd, const std::string& decoder,
                                const std::string& classes) {
    return runLines("sigrok-cli -I vcd:downsample=10:compress=50000 -i '" + vcd + "' -P " +
                    decoder + " -A " + classes);
}

// "spi-1: A0" -> 0xA0, for every line.
std::vector<uint8_t> hexValues(const std::vector<std::string>& lines) {
    std::vector<uint8_t> out;
    for (const auto& l : lines) {
        const auto colon = l.rfind(' ');
        out.push_back(static_cast<uint8_t>(std::stoul(l.substr(colon + 1), nullptr, 16)));
    }
    return out;
}

std::string hexText(const std::vector<uint8_t>& v) {
    std::string s;
    char b[4];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    return s;
}

// The clock line's rising edges come one bit time apart inside a byte (to a CPU cycle of 33 ns
// at 30 MHz), and never sooner; between bytes the slave may stretch. `bytes` bytes went over.
// The last `ignored` rises are left out.
void expectBitTimes(const std::vector<std::pair<uint64_t, bool>>& clock, uint64_t bitNs,
                    size_t bytes, size_t ignored = 0) {
    constexpr uint64_t kCycleNs = 34;
    std::vector<uint64_t> rises;
    for (const auto& [t, level] : clock) {
        if (level) {
            rises.push_back(t);
        }
    }
    rises.resize(rises.size() > ignored ? rises.size() - ignored : 0);
    size_t inByte = 0;
    for (size_t i = 1; i < rises.size(); ++i) {
        const uint64_t gap = rises[i] - rises[i - 1];
        EXPECT_GE(gap + kCycleNs, bitNs) << "clock rise at " << rises[i] << " ns";
        if (gap <= bitNs + kCycleNs) {
            ++inByte;
        }
    }
    EXPECT_GE(inByte, 7 * bytes);
}

// ---- The exchanges ------------------------------------------------------------------------

struct Exchange {
    const char* name;
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;
};

std::vector<Exchange> exchanges() {
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return {{"WHO_AM_I", req::code(0xA0), resp::header(0xA0, 0)},
            {"WRITE_BLOCK 16", req::writeBlock(16, block), resp::status(0xA6, 0)}};
}

class VcdTest : public ::testing::TestWithParam<Bus> {
  protected:
    qvt_board::TempDir dir_;
    std::string vcd_ = dir_.file("bus.vcd");
};

TEST_P(VcdTest, DecodersGiveBackTheBridgeBytes) {
    const Bus bus = GetParam();
    std::vector<uint8_t> mosi, miso;       // SPI: every byte of every transfer
    std::vector<std::string> i2cExpected;  // I2C: "Address write: 18", "Data write: A0", ...
    uint64_t flashOps = 0;
    {
        HostBoard board(bus,
                        qvt_board::readFile(
                            boardtest::firmwarePath(bus == Bus::Spi ? "sbl.bin" : "sbl_i2c.bin")),
                        {"--vcd", vcd_});
        const uint64_t opsBefore = board.ctl().counters().at("flashOps");
        for (const auto& x : exchanges()) {
            SCOPED_TRACE(x.name);
            std::vector<uint8_t> got;
            char addr[32];
            if (bus == Bus::Spi) {
                const auto rx = board.ctl().spi(x.request);
                mosi.insert(mosi.end(), x.request.begin(), x.request.end());
                miso.insert(miso.end(), rx.begin(), rx.end());
                ASSERT_TRUE(board.waitIrq());
                const std::vector<uint8_t> zeros(x.response.size(), 0);
                got = board.ctl().spi(zeros);
                mosi.insert(mosi.end(), zeros.begin(), zeros.end());
                miso.insert(miso.end(), got.begin(), got.end());
            } else {
                ASSERT_EQ(board.ctl().i2c(kI2cAddr, x.request, 0).status, vboard::wire::Status::Ok);
                std::snprintf(addr, sizeof addr, "Address write: %02X", kI2cAddr);
                i2cExpected.push_back(addr);
                i2cExpected.push_back("ACK");
                for (uint8_t b : x.request) {
                    std::snprintf(addr, sizeof addr, "Data write: %02X", b);
                    i2cExpected.push_back(addr);
                    i2cExpected.push_back("ACK");
                }
                ASSERT_TRUE(board.waitIrq());
                const auto r =
                    board.ctl().i2c(kI2cAddr, {}, static_cast<uint16_t>(x.response.size()));
                ASSERT_EQ(r.status, vboard::wire::Status::Ok);
                got = r.rx;
                std::snprintf(addr, sizeof addr, "Address read: %02X", kI2cAddr);
                i2cExpected.push_back(addr);
                i2cExpected.push_back("ACK");
                for (size_t i = 0; i < got.size(); ++i) {
                    std::snprintf(addr, sizeof addr, "Data read: %02X", got[i]);
                    i2cExpected.push_back(addr);
                    // The master NACKs the last byte it reads.
                    i2cExpected.push_back(i + 1 < got.size() ? "ACK" : "NACK");
                }
            }
            EXPECT_EQ(got, x.response);
        }
        flashOps = board.ctl().counters().at("flashOps") - opsBefore;
        if (bus == Bus::I2c) {
            // Nobody answers 0x50: its address byte is refused before the STOP.
            ASSERT_EQ(board.ctl().i2c(kAbsentAddr, {}, 0).status, vboard::wire::Status::AddrNack);
            i2cExpected.insert(i2cExpected.end(), {"Address write: 50", "NACK"});
        }
    }  // the board stops: the recording is complete

    const Vcd v = parseVcd(vcd_);
    EXPECT_TRUE(v.timescaleNs);
    EXPECT_GT(v.finalStamp, v.lastChange) << "no final timestamp after the last change";

    // WRITE_BLOCK 16 erases and programs: one busy pulse per flash operation, in order.
    ASSERT_TRUE(v.codeOf.count("FLASH_BUSY"));
    const auto& busy = v.changes.count(v.codeOf.at("FLASH_BUSY"))
                           ? v.changes.at(v.codeOf.at("FLASH_BUSY"))
                           : std::vector<std::pair<uint64_t, bool>>{};
    EXPECT_GT(flashOps, 0u);
    ASSERT_EQ(busy.size(), 2 * flashOps);
    for (size_t i = 0; i < busy.size(); i += 2) {
        EXPECT_TRUE(busy[i].second && !busy[i + 1].second);
        EXPECT_GE(busy[i + 1].first - busy[i].first, 20'000u);  // --program-us 20 at least
    }

    if (bus == Bus::Spi) {
        for (const char* name : {"P0_24_SCK", "P0_25_MOSI", "P0_20_MISO", "P0_21_SSEL"}) {
            ASSERT_TRUE(v.codeOf.count(name)) << name;
        }
        const std::string spi =
            "spi:clk=P0_24_SCK:mosi=P0_25_MOSI:miso=P0_20_MISO:cs=P0_21_SSEL:cpol=0:cpha=0";
        const auto gotMosi = hexValues(decode(vcd_, spi, "spi=mosi-data"));
        const auto gotMiso = hexValues(decode(vcd_, spi, "spi=miso-data"));
        EXPECT_EQ(hexText(gotMosi), hexText(mosi));
        EXPECT_EQ(hexText(gotMiso), hexText(miso));
        expectBitTimes(v.changes.at(v.codeOf.at("P0_24_SCK")), 500, mosi.size());  // 2 MHz
    } else {
        for (const char* name : {"P0_14_SCL", "P0_7_SDA", "P0_15_IRQ"}) {
            ASSERT_TRUE(v.codeOf.count(name)) << name;
        }
        const auto lines = decode(vcd_, "i2c:scl=P0_14_SCL:sda=P0_7_SDA",
                                  "i2c=address-read:address-write:data-read:data-write:ack:nack");
        std::vector<std::string> got;
        for (const auto& l : lines) {
            // The address class also annotates the R/W bit ("Write", "Read"): address and
            // data bytes carry a value.
            const auto text = l.substr(l.find(": ") + 2);
            if (text.find(": ") != std::string::npos || text == "ACK" || text == "NACK") {
                got.push_back(text);
            }
        }
        EXPECT_EQ(got, i2cExpected);
        const size_t bytes = std::count_if(i2cExpected.begin(), i2cExpected.end(),
                                           [](const std::string& e) { return e.size() > 4; });
        // The refused probe's address byte, NACK clock and STOP (10 rises) have no
        // acknowledge bit time of their own: left out.
        expectBitTimes(v.changes.at(v.codeOf.at("P0_14_SCL")), 2500, bytes - 1, 10);  // 400 kHz
    }
}

// A reader sees the recording while the board runs: the boot loader turns its LED on within
// the first millisecond of virtual time, and that change is in the file within seconds.
TEST(VcdFile, IsFlushedWhileTheBoardRuns) {
    const qvt_board::TempDir dir;
    const std::string vcd = dir.file("live.vcd");
    vboard::BoardProcess board(boardtest::vboardPath(),
                               {"--flash", boardtest::firmwarePath("sbl.bin"), "--vcd", vcd});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Vcd v;
    while (std::chrono::steady_clock::now() < deadline) {
        v = parseVcd(vcd);
        if (v.codeOf.count("P1_15_LED") && v.changes.count(v.codeOf.at("P1_15_LED"))) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(v.codeOf.count("P1_15_LED"));
    ASSERT_TRUE(v.changes.count(v.codeOf.at("P1_15_LED"))) << "no LED change in the file yet";
    EXPECT_FALSE(v.changes.at(v.codeOf.at("P1_15_LED")).front().second);  // on: driven low
}

TEST(VcdFile, UnwritablePathEndsWithStatus1) {
    std::string err;
    const int status = vboard::runToExit(
        boardtest::vboardPath(),
        {"--flash", boardtest::firmwarePath("sbl.bin"), "--vcd", "/nonexistent-dir/x.vcd"}, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("cannot write waveform file /nonexistent-dir/x.vcd"), std::string::npos)
        << err;
}

INSTANTIATE_TEST_SUITE_P(Buses, VcdTest, ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto& info) { return boardtest::busName(info.param); });

}  // namespace

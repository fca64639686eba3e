// The vboard process, its socket server and the bridge library's backend, end to end: GPIO
// and bus round trips, the time-out mapping, board control requests, two threads at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvtbridge.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace {

using vboard::BoardClient;
using vboard::BoardProcess;
using vboard::PinDrive;
using vboard::wire::Op;
using vboard::wire::Status;

std::string program(const std::string& name) {
    return std::string(QVT_VBOARD_TEST_FW_DIR) + "/" + name + ".bin";
}

constexpr uint8_t kP0_14 = 14;
// Pins are numbered 32 * port + pin: 32 + 15 = 47.
constexpr uint8_t kP1_15 = 47;
constexpr uint32_t kIrqBit = 1u << 2;  // bridge port 1 pin 2

// A board process and an opened bridge device on it.
struct BridgeOnBoard {
    // The board must be up before its socket path can go into the environment, and the variable
    // must be set before QVTBRIDGE_Open looks for a board. A constructor cannot use ASSERT, so dev
    // may stay null and each test checks it first.
    explicit BridgeOnBoard(const std::string& image, std::vector<std::string> extra = {})
        : board(QVT_VBOARD_BIN, withFlash(image, std::move(extra))) {
        setenv("QVTBRIDGE_SOCKET", board.socketPath().c_str(), 1);
        dev = QVTBRIDGE_Open(0);
    }
    // The body runs before the members are destroyed, so the device is closed while the board
    // object still exists. The variable is process-wide; left set, it would point later tests at
    // this board's socket.
    ~BridgeOnBoard() {
        if (dev != nullptr) {
            QVTBRIDGE_Close(dev);
        }
        unsetenv("QVTBRIDGE_SOCKET");
    }
    static std::vector<std::string> withFlash(const std::string& image,
                                              std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--flash", image});
        return extra;
    }
    BoardProcess board;
    QVTBRIDGE_HANDLE dev = nullptr;
};

TEST(BoardBridge, DeviceIsFoundOnlyWhereABoardAnswers) {
    BridgeOnBoard b(program("loop"));
    ASSERT_NE(b.dev, nullptr);
    EXPECT_EQ(QVTBRIDGE_GetNumPorts(QVTBRIDGE_VID, QVTBRIDGE_PID), 1);
    EXPECT_EQ(QVTBRIDGE_GetNumPorts(0x1234, QVTBRIDGE_PID), 0) << "other USB identifiers";
    EXPECT_NE(std::string(QVTBRIDGE_GetVersion(b.dev)), "");
    // The lookup follows the variable's current value, so pointing it at a path where nobody
    // listens hides the board, although b.dev is still open.
    setenv("QVTBRIDGE_SOCKET", (b.board.directory() + "/nothing.sock").c_str(), 1);
    EXPECT_EQ(QVTBRIDGE_GetNumPorts(QVTBRIDGE_VID, QVTBRIDGE_PID), 0);
    EXPECT_EQ(QVTBRIDGE_Open(0), nullptr);
}

// The IRQ line joins bridge port 1 pin 2 to target pin P0_14. Each row checks the level from both
// ends: the bridge's port read and the board's pin record.
TEST(BoardBridge, IrqLineReadsTheTargetPinAndBridgeOutputsDriveIt) {
    BridgeOnBoard b(program("loop"));
    ASSERT_NE(b.dev, nullptr);
    BoardClient ctl(b.board.socketPath());
    struct Case {
        const char* what;
        bool bridgeOutput;
        bool bridgeHigh;
        PinDrive hold;
        bool expectHigh;  // bit 2 of bridge port 1
        bool expectTargetHigh;
    } cases[] = {
        {"input, line released: pulled up", false, false, PinDrive::None, true, true},
        {"input, target pin held low", false, false, PinDrive::Low, false, false},
        {"output low drives the target pin", true, false, PinDrive::None, false, false},
        {"output high drives the target pin", true, true, PinDrive::None, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Releases what the previous row held, so the low from the second row cannot fight the
        // bridge output in the third.
        ctl.holdPin(kP0_14, PinDrive::None);
        if (c.bridgeOutput) {
            ASSERT_EQ(GPIO_SetPortOutDir(b.dev, 1, kIrqBit), 0);
            ASSERT_EQ(c.bridgeHigh ? GPIO_SetPin(b.dev, 1, 2) : GPIO_ClearPin(b.dev, 1, 2), 0);
        } else {
            ASSERT_EQ(GPIO_SetPortInDir(b.dev, 1, kIrqBit), 0);
            ctl.holdPin(kP0_14, c.hold);
        }
        uint32_t v = 0;
        ASSERT_EQ(GPIO_ReadPort(b.dev, 1, &v), 0);
        EXPECT_EQ((v & kIrqBit) != 0, c.expectHigh);
        const auto rec = ctl.pinRecord(kP0_14);
        // The record lists level changes; an empty one means the pin never left its pulled-up
        // level, so it counts as high.
        const bool targetHigh = rec.empty() ? true : rec.back().level;
        EXPECT_EQ(targetHigh, c.expectTargetHigh);
    }
}

// The refusals cover a port number too high, a null result pointer and a pin number beyond a
// 32-bit port. The last call is valid and shows that the device still answers.
TEST(BoardBridge, GpioArgumentsOutOfRangeFail) {
    BridgeOnBoard b(program("loop"));
    ASSERT_NE(b.dev, nullptr);
    uint32_t v = 0;
    EXPECT_EQ(GPIO_ReadPort(b.dev, 2, &v), QVTBRIDGE_ERR_FAIL);
    EXPECT_EQ(GPIO_ReadPort(b.dev, 1, nullptr), QVTBRIDGE_ERR_FAIL);
    EXPECT_EQ(GPIO_SetPin(b.dev, 0, 32), QVTBRIDGE_ERR_FAIL);
    EXPECT_EQ(GPIO_TogglePin(b.dev, 3, 0), QVTBRIDGE_ERR_FAIL);
    EXPECT_EQ(GPIO_TogglePin(b.dev, 0, 8), 0);
}

TEST(BoardBridge, FirmwareDrivenPinsShowOnTheBridgeAndInThePinRecord) {
    BridgeOnBoard b(program("gpio"));
    ASSERT_NE(b.dev, nullptr);
    BoardClient ctl(b.board.socketPath());
    ASSERT_EQ(GPIO_SetPortInDir(b.dev, 1, kIrqBit), 0);
    ctl.run(3'000'000);
    // Starts as all ones, so a read that stored nothing would fail the check for a low bit.
    uint32_t v = 0xFFFFFFFF;
    ASSERT_EQ(GPIO_ReadPort(b.dev, 1, &v), 0);
    EXPECT_EQ(v & kIrqBit, 0u) << "the firmware pulled the IRQ line low";
    const auto led = ctl.pinRecord(kP1_15);
    // Four entries are the least that let led[2] be the starting point and still leave two to
    // compare below.
    ASSERT_GE(led.size(), 4u) << "the LED toggles";
    for (size_t i = 1; i < led.size(); ++i) {
        EXPECT_GT(led[i].cycle, led[i - 1].cycle);
        EXPECT_NE(led[i].level, led[i - 1].level);
    }
    // Changes since a cycle time: the same changes from led[2] on (the LED goes on toggling
    // between the two reads, so the later record may be longer).
    const auto later = ctl.pinRecord(kP1_15, led[2].cycle);
    ASSERT_GE(later.size(), led.size() - 2);
    // The start cycle is inclusive, so later[0] is led[2]: entry i of the first read is entry i -
    // 2 of the second.
    for (size_t i = 2; i < led.size(); ++i) {
        EXPECT_EQ(later[i - 2].cycle, led[i].cycle);
        EXPECT_EQ(later[i - 2].level, led[i].level);
    }
}

TEST(BoardBridge, SpiTransferIsFullDuplexAndI2cWithoutSlaveIsRefused) {
    BridgeOnBoard b(program("loop"));
    ASSERT_NE(b.dev, nullptr);
    BridgeSpiConfig scfg{2000000, 0x00031E07};
    QVTBRIDGE_PORT spi = SPI_Open(b.dev, &scfg, 0);
    ASSERT_NE(spi, nullptr);
    // 300 bytes take the length past 255, and the 0x5A in rx differs from the idle 0xFF, so an
    // untouched receive buffer would show.
    std::vector<uint8_t> tx(300), rx(300, 0x5A);
    for (size_t i = 0; i < tx.size(); ++i) {
        tx[i] = static_cast<uint8_t>(i);
    }
    BridgeSpiXfer x{static_cast<uint16_t>(tx.size()), 0x0F00, tx.data(), rx.data()};
    EXPECT_EQ(SPI_Transfer(spi, &x), 300);
    // No slave on the lines: MISO idles high.
    EXPECT_EQ(rx, std::vector<uint8_t>(300, 0xFF));
    BridgeSpiXfer empty{0, 0x0F00, tx.data(), rx.data()};
    EXPECT_EQ(SPI_Transfer(spi, &empty), QVTBRIDGE_ERR_FAIL);
    SPI_Close(spi);

    BridgeI2cConfig icfg{400000, 0};
    QVTBRIDGE_PORT i2c = I2C_Open(b.dev, &icfg, 0);
    ASSERT_NE(i2c, nullptr);
    uint8_t cmd = 0xA0;
    uint8_t resp[4] = {};
    BridgeI2cXfer ix{1, 4, 1, 0x18, &cmd, resp};
    EXPECT_EQ(I2C_FastXfer(i2c, &ix), QVTBRIDGE_ERR_FAIL) << "address not acknowledged";
    BridgeI2cXfer badAddr{1, 0, 1, 0x80, &cmd, nullptr};
    EXPECT_EQ(I2C_FastXfer(i2c, &badAddr), QVTBRIDGE_ERR_FAIL);
    I2C_Close(i2c);
    // A zero clock rate and a port index of 1 both make the open return null.
    BridgeI2cConfig zero{0, 0};
    EXPECT_EQ(I2C_Open(b.dev, &zero, 0), nullptr);
    EXPECT_EQ(I2C_Open(b.dev, &icfg, 1), nullptr);
}

TEST(BoardBridge, StretchedI2cTransferTimesOut) {
    BridgeOnBoard b(program("i2c_stall"));
    ASSERT_NE(b.dev, nullptr);
    BoardClient ctl(b.board.socketPath());
    ctl.run(100'000);  // the slave is set up
    BridgeI2cConfig icfg{400000, 0};
    QVTBRIDGE_PORT i2c = I2C_Open(b.dev, &icfg, 0);
    ASSERT_NE(i2c, nullptr);
    uint8_t cmd = 0xA0;
    BridgeI2cXfer ix{1, 0, 1, 0x18, &cmd, nullptr};
    // Measured on the board's virtual cycle counter, not in wall time: at least 1'000'000 cycles
    // have to pass before the time-out is reported, and its code differs from the one for an
    // unacknowledged address.
    const uint64_t before = ctl.status().cycle;
    EXPECT_EQ(I2C_FastXfer(i2c, &ix), QVTBRIDGE_ERR_TIMEOUT);
    EXPECT_GE(ctl.status().cycle - before, 1'000'000u) << "a generous virtual wait first";
    I2C_Reset(i2c);
    I2C_Close(i2c);
}

TEST(BoardBridge, TwoThreadsShareOneDevice) {
    BridgeOnBoard b(program("loop"));
    ASSERT_NE(b.dev, nullptr);
    BoardClient ctl(b.board.socketPath());
    // Holding the pin low gives the GPIO thread a fixed value to expect while the SPI thread is
    // busy.
    ctl.holdPin(kP0_14, PinDrive::Low);
    ASSERT_EQ(GPIO_SetPortInDir(b.dev, 1, kIrqBit), 0);
    BridgeSpiConfig scfg{2000000, 0x00031E07};
    QVTBRIDGE_PORT spi = SPI_Open(b.dev, &scfg, 0);
    ASSERT_NE(spi, nullptr);
    // Each counter is written by one thread and read only after the joins, so plain ints suffice.
    // An ASSERT inside a thread's lambda would only leave that lambda, hence the counting.
    int spiFailures = 0;
    int gpioFailures = 0;
    std::thread spiThread([&] {
        for (int i = 0; i < 200; ++i) {
            // Lengths run from 1 to 40 and start over, i = 39 giving 40 and i = 40 giving 1;
            // replies mixed up between calls would show as a wrong count or as bytes other than
            // 0xFF.
            std::vector<uint8_t> tx(1 + i % 40, static_cast<uint8_t>(i)), rx(tx.size());
            BridgeSpiXfer x{static_cast<uint16_t>(tx.size()), 0x0F00, tx.data(), rx.data()};
            if (SPI_Transfer(spi, &x) != static_cast<int32_t>(tx.size()) ||
                rx != std::vector<uint8_t>(tx.size(), 0xFF)) {
                ++spiFailures;
            }
        }
    });
    std::thread gpioThread([&] {
        for (int i = 0; i < 500; ++i) {
            uint32_t v = 0xFFFFFFFF;
            if (GPIO_ReadPort(b.dev, 1, &v) != 0 || (v & kIrqBit) != 0 ||
                GPIO_TogglePin(b.dev, 0, 8) != 0) {
                ++gpioFailures;
            }
        }
    });
    // Both threads use b.dev and one uses spi, so they must end before either is closed.
    spiThread.join();
    gpioThread.join();
    EXPECT_EQ(spiFailures, 0);
    EXPECT_EQ(gpioFailures, 0);
    SPI_Close(spi);
}

TEST(BoardBridge, CallsAfterTheBoardWentAwayReportNoDevice) {
    BridgeOnBoard b(program("loop"));
    ASSERT_NE(b.dev, nullptr);
    uint32_t v = 0;
    // Shows that the link works before the board ends, so the later failures come from its ending.
    ASSERT_EQ(GPIO_ReadPort(b.dev, 1, &v), 0);
    EXPECT_EQ(b.board.terminate(), 0) << "SIGTERM ends the board with status 0";
    EXPECT_EQ(GPIO_ReadPort(b.dev, 1, &v), QVTBRIDGE_ERR_NODEV);
    BridgeSpiConfig scfg{2000000, 0x00031E07};
    QVTBRIDGE_PORT spi = SPI_Open(b.dev, &scfg, 0);
    uint8_t byte = 0xA0;
    BridgeSpiXfer x{1, 0x0F00, &byte, &byte};
    EXPECT_EQ(SPI_Transfer(spi, &x), QVTBRIDGE_ERR_NODEV);
    SPI_Close(spi);
}

TEST(BoardControl, RunFlashStatusAndCounters) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    BoardClient ctl(board.socketPath());
    const uint64_t t0 = ctl.status().cycle;
    const uint64_t t1 = ctl.run(1'000'000);
    // run returns the cycle count reached; the check is a lower bound because time may also pass
    // between the two requests.
    EXPECT_GE(t1, t0 + 1'000'000);
    const auto c = ctl.counters();
    EXPECT_GT(c.at("instructions"), 100'000u);
    EXPECT_GE(c.at("cycles"), t1);
    EXPECT_EQ(c.at("cpuFaults"), 0u);

    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    ctl.flashWrite(0x7000, data);
    EXPECT_EQ(ctl.flashRead(0x7000, 8), data);
    EXPECT_EQ(ctl.flashRead(0x7FFC, 4), std::vector<uint8_t>(4, 0xFF));
}

TEST(BoardControl, MalformedRequestsAreRefusedAndTheConnectionGoesOn) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("loop")});
    BoardClient ctl(board.socketPath());
    // Pin 64 is the first number after P1_31, which is 63. The write beyond the flash carries one
    // data byte for its length of 1, so only its address is out of range.
    struct Case {
        Op op;
        std::vector<uint8_t> payload;
    } cases[] = {
        {static_cast<Op>(0x7E), {}},
        {Op::GpioRead, {}},                                      // too short
        {Op::GpioRead, {1, 0}},                                  // trailing byte
        {Op::FlashRead, {0x00, 0x7F, 0, 0, 0x01, 0x10, 0, 0}},   // beyond the flash
        {Op::FlashWrite, {0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0xAA}},  // beyond the flash
        {Op::HoldPin, {64, 1}},                                  // no such pin
        {Op::Reset, {2}},
        {Op::PowerFault, {1, 0, 0, 0, 0, 0, 0, 0, 0}},  // after 0 operations
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        std::vector<uint8_t> reply;
        EXPECT_EQ(ctl.call(c.op, c.payload, reply), Status::BadRequest);
    }
    // One client sends all the rows; an answer here proves that no refusal closed its connection.
    EXPECT_FALSE(ctl.version().empty());
}

}  // namespace

namespace {

TEST(BoardControl, HeldIrqLineIsReleasedWhenTheFirmwareDrivesIt) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("irq_release"), "--hold-irq-low"});
    BoardClient ctl(board.socketPath());
    ctl.run(1'000'000);
    // Low from reset, high once the firmware drives it; when the firmware lets go of the
    // pin the host no longer holds it either, so it stays high (pulled up).
    const auto rec = ctl.pinRecord(kP0_14);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_FALSE(rec[0].level);
    EXPECT_LT(rec[0].cycle, 100u);
    EXPECT_TRUE(rec[1].level);
    ctl.systemReset();
    ctl.run(10'000);
    // Starting one cycle after rec[1] leaves out the changes of the first boot, so again[0]
    // belongs to the reset.
    const auto again = ctl.pinRecord(kP0_14, rec[1].cycle + 1);
    ASSERT_FALSE(again.empty());
    EXPECT_FALSE(again[0].level) << "held low again at the next reset";
}

TEST(BoardControl, HeldIrqLineIsHeldAgainAtResetsTheFirmwareRequests) {
    BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("reset_irq"), "--hold-irq-low"});
    BoardClient ctl(board.socketPath());
    ctl.run(2'000'000);
    // Each of the three boots: held low from the reset on, then driven high by the firmware.
    const auto rec = ctl.pinRecord(kP0_14);
    ASSERT_EQ(rec.size(), 6u);
    // Two changes for each boot: even entries are the hold at reset, odd ones the firmware's
    // drive. Three boots make six entries but only two cpuResets, as the first start is not
    // counted.
    for (size_t i = 0; i < rec.size(); ++i) {
        EXPECT_EQ(rec[i].level, i % 2 == 1) << i;
    }
    EXPECT_EQ(ctl.counters().at("cpuResets"), 2u);
}

TEST(BoardControl, CpuFaultIsTracedAndTheBoardKeepsServing) {
    std::string dir = (std::filesystem::temp_directory_path() / "vboard-trace-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string trace = dir + "/trace.txt";
    {
        BoardProcess board(QVT_VBOARD_BIN, {"--flash", program("fault"), "--trace=" + trace});
        BoardClient ctl(board.socketPath());
        ctl.run(100'000);
        const auto c = ctl.counters();
        EXPECT_EQ(c.at("cpuFaults"), 1u);
        EXPECT_EQ(c.at("lockedUp"), 0u) << "the HardFault handler spins";
        // run returns the total cycle count, so the 100'000 of the first run plus these 50'000
        // must be reached.
        EXPECT_GE(ctl.run(50'000), 150'000u) << "the board goes on";
        EXPECT_EQ(board.terminate(), 0);
    }
    // Read only after the board process has ended, when nothing more can be added to the trace.
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("cpu fault: invalid read at pc 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("(address 0x30000000)"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace

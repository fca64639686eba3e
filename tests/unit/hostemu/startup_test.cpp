// Start-up: finding the bridge, the bus prompt, opening the chosen port, and every way out.
#include <gtest/gtest.h>

#include <sstream>

#include "startup.h"
#include "test_support.h"

namespace {

using namespace hostemu_test;
using fake::FakeBridge;

// Runs the whole program through runHostemu, from counting the bridges to closing them, on a fake
// bridge and typed input. Start-up opens the device, prints its version, asks for the bus, opens
// that port and hands the rest of the input to the console. The tests leave at different points
// and check the text and the calls made so far. Output builds up over several runs in one test, so
// the loops clear it along with resetting the bridge.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override { FakeBridge::instance().reset(); }
    void TearDown() override { EXPECT_EQ(problemReport(), ""); }
    FakeBridge& bridge = FakeBridge::instance();

    // Each run gets its own input stream, so characters left unread cannot reach the next run. The
    // output and the clock belong to the fixture and carry over.
    int run(const std::string& input) {
        std::istringstream s(input);
        ConsoleInput in(s);
        return runHostemu(in, out, clock);
    }
    std::vector<std::string> bridgeCalls() {
        std::vector<std::string> names;
        for (const fake::Call& c : bridge.calls()) {
            names.push_back(c.fn);
        }
        return names;
    }
    CapturedOutput out;
    FakeClock clock;
};

// Everything printed up to the bus prompt when one device is present. Tests that get further add
// their own text to it.
const std::string kBanner =
    "Total QVTBRIDGE devices: 1 \r\n Device version: FAKE-BRIDGE 1.0 \r\n "
    "What is the port used for bridging? Press 0 - I2C, 1 - SPI\r\n";

TEST_F(StartupTest, NoBridgeDevice) {
    // A negative count is treated like zero.
    for (const int32_t n : {0, -5}) {
        bridge.reset();
        out.clear();
        bridge.setNumPorts(n);
        EXPECT_EQ(run("0\n"), 0);
        EXPECT_EQ(out.text(), "Error: No free ports. \r\nExiting \r\n");
        const auto calls = bridge.calls();
        // An assertion that stops the test, because the next lines index the first call. One call
        // also means that no open was tried.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value, QVTBRIDGE_VID);
        EXPECT_EQ(calls[0].extra, QVTBRIDGE_PID);
    }
}

TEST_F(StartupTest, InvalidPortChoiceClosesTheDevice) {
    // The 'r' in the last case is the console's probe key; it must not run after a rejected
    // choice.
    for (const char* input : {"2\n", "-1\n", "7\nr\n"}) {
        bridge.reset();
        out.clear();
        EXPECT_EQ(run(input), 0);
        EXPECT_EQ(out.text(), kBanner + "Invalid Port\r\nExiting \r\n") << input;
        // The full list in order: neither port is opened, and the device is closed last.
        EXPECT_EQ(bridgeCalls(),
                  (std::vector<std::string>{"QVTBRIDGE_GetNumPorts", "QVTBRIDGE_Open",
                                            "QVTBRIDGE_GetVersion", "QVTBRIDGE_Close"}))
            << input;
    }
}

TEST_F(StartupTest, ALetterOrNoAnswerAtTheBusPromptSelectsI2c) {
    // The letter is not left for the console to read as a key.
    for (const char* input : {"z\n", "", "abc\ns"}) {
        bridge.reset();
        out.clear();
        EXPECT_EQ(run(input), 0);
        const auto opens = bridge.calls("I2C_Open");
        ASSERT_EQ(opens.size(), 1u) << input;
        EXPECT_EQ(opens[0].value, 400000u);
        EXPECT_EQ(opens[0].extra, 0u);
        EXPECT_TRUE(bridge.calls("SPI_Open").empty());
        const std::string text = out.text();
        EXPECT_EQ(text.substr(0, kBanner.size()), kBanner) << input;
        // A 'z' passed on to the console would print this message.
        EXPECT_EQ(text.find("Command not recognized"), std::string::npos) << input;
        EXPECT_EQ(text.find("Exiting"), std::string::npos) << input;
    }
}

// The 's' key gives a text that only the SPI console prints, so the output also proves which bus
// is in use.
TEST_F(StartupTest, SpiChoiceOpensOnlyTheSpiPort) {
    EXPECT_EQ(run("1\nsx"), 0);
    EXPECT_EQ(out.text(), kBanner + "Option not supported for SPI\r\n");
    const auto opens = bridge.calls("SPI_Open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].value, 2000000u);
    EXPECT_EQ(opens[0].extra, 0x00031E07u);
    EXPECT_TRUE(bridge.calls("I2C_Open").empty());
    // The normal end releases what start-up opened.
    EXPECT_EQ(bridge.calls("SPI_Close").size(), 1u);
    EXPECT_EQ(bridge.calls("QVTBRIDGE_Close").size(), 1u);
}

TEST_F(StartupTest, AFailedPortOpenClosesTheDevice) {
    struct Case {
        const char* input;
        bool i2cFails;
        bool spiFails;
    };
    for (const Case& c : {Case{"0\n", true, false}, Case{"1\n", false, true}}) {
        bridge.reset();
        out.clear();
        bridge.setPortOpenFails(c.i2cFails, c.spiFails);
        EXPECT_EQ(run(c.input), 0);
        // No console output may follow the banner when the chosen port does not open.
        EXPECT_EQ(out.text(), kBanner + "Exiting \r\n");
        EXPECT_EQ(bridge.calls("QVTBRIDGE_Close").size(), 1u);
    }
}

TEST_F(StartupTest, ConsoleRunsUntilXAndTheRestIsNeverRead) {
    bridge.setI2cDevice(0x18, 0x42);
    EXPECT_EQ(run("0\nrxr"), 0);
    EXPECT_EQ(out.text(), kBanner + "Probing sensor hub @ 0x18 on I2C bus.\r\n 42\r\n");
    // The second 'r' comes after 'x', so only one transfer may happen.
    EXPECT_EQ(bridge.calls("I2C_FastXfer").size(), 1u);
}

TEST_F(StartupTest, ADeviceWithoutVersionTextStillStarts) {
    bridge.setOpenNull(true);
    // 5 is no valid port, which ends the run straight after the version line under test.
    EXPECT_EQ(run("5\n"), 0);
    EXPECT_EQ(out.text(),
              "Total QVTBRIDGE devices: 1 \r\n Device version:  \r\n "
              "What is the port used for bridging? Press 0 - I2C, 1 - SPI\r\n"
              "Invalid Port\r\nExiting \r\n");
}

}  // namespace

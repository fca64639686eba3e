// The sensor-hub console: sensor keys, A to E with typed and empty input, the menu, the probe
// and the bus scan, the firmware-update menu round trip and the end of console input.
#include <gtest/gtest.h>

#include "sensor_console.h"
#include "test_support.h"

namespace {

using namespace hostemu_test;
using fake::FakeBridge;

// Feeds scripted keystrokes to runSensorConsole and checks the console text and the bridge traffic
// they cause. A test queues the requests it expects on the fake bridge, builds a Rig from a bus
// and an input string, runs the console to the end of that input and compares the captured output.
// The fake is one shared instance, so a test that runs several cases resets it before each one.
// TearDown sees only what happened since the last reset, which is why the loops usually check
// problemReport themselves.
class SensorConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { FakeBridge::instance().reset(); }
    void TearDown() override { EXPECT_EQ(problemReport(), ""); }
    FakeBridge& bridge = FakeBridge::instance();
};

// Builds the three-byte enable request: command 0x20, the sensor id, then 0xFF for on or 0x00 for
// off. Sensor 1 switched on is 20 01 FF, and a '0' key that disables it must send 20 01 00.
Bytes enableReq(int id, bool on) {
    return {0x20, static_cast<uint8_t>(id), static_cast<uint8_t>(on ? 0xFF : 0x00)};
}

// Builds the 0x24 batch request. The arguments follow the order on the wire (flags, rate,
// latency), while batchLine takes rate, latency, flags, so values cannot be copied from one call
// to the other unchanged.
Bytes batchReq(int id, uint32_t flags, uint32_t sr, uint32_t lat) {
    return concat({{0x24, static_cast<uint8_t>(id)}, le32(flags), le32(sr), le32(lat)});
}

// Gives the line the console prints for a batch request, to be compared character by character.
// The id is printed as a full int, so 300 shows as 300 although only its low byte is sent.
std::string batchLine(int id, int sr, int lat, int flags) {
    // The fixed text takes 66 characters and four ints at most 11 each, 110 in total, so the line
    // is never cut short.
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "Sending 'SPI_SH_SENSOR_SET_BATCH_MODE', id=%d, sr= %d, lat=%d, flags=%d \r\n",
                  id, sr, lat, flags);
    return buf;
}

// Sensor-hub commands on I2C are plain writes with nothing to read back.
void expectWrites(std::initializer_list<Bytes> requests) {
    // Steps are added behind the ones already queued, so a test can mix this helper with a
    // hand-made failing step and keep the order.
    for (const Bytes& r : requests) {
        FakeBridge::instance().expect(fake::unanswered(r));
    }
}

// Digits map to id = key - '1' and letters to id = key - 'a' + 9. So 'f' gives 5 + 9 = 14 and 'q'
// gives 16 + 9 = 25.
TEST_F(SensorConsoleTest, SensorKeysEnableAndBatchWithTheDefaults) {
    struct Case {
        char key;
        int id;
    };
    // The first and last key of both ranges are here, so an offset error at the step from '9' (8)
    // to 'a' (9) shows up.
    const Case cases[] = {{'1', 0}, {'9', 8}, {'a', 9}, {'f', 14}, {'q', 25}};
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, std::string(1, c.key) + "\n");
        expectWrites({enableReq(c.id, true), batchReq(c.id, 0, 20000, 60000)});
        // The input holds no 'x'; the console returns because the input runs out.
        runSensorConsole(rig.env, rig.fw);
        // The batch line is the whole output, so neither the enable request nor the newline after
        // the key may print anything.
        EXPECT_EQ(rig.out.text(), batchLine(c.id, 20000, 60000, 0)) << c.key;
        // Checked inside the loop because the next reset would wipe the state, and so that a
        // failure names its key.
        EXPECT_EQ(problemReport(), "") << c.key;
    }
}

TEST_F(SensorConsoleTest, ZeroDisablesWhatSensorKeysEnabled) {
    // '2' then '0' sends enable, batch, disable of sensor 1; a second '0' sends nothing.
    Rig rig(BUS_I2C, "2\n0\n0\n");
    expectWrites({enableReq(1, true), batchReq(1, 0, 20000, 60000), enableReq(1, false)});
    runSensorConsole(rig.env, rig.fw);
    // Enable, batch and one disable make three. A fourth request would mean that the second '0'
    // disabled sensor 1 again, so the console has to remember what it has already switched off.
    EXPECT_EQ(bridge.requests().size(), 3u);
}

// Keys '2' and '3' enable sensors 1 and 2, and the disable of sensor 1 then fails. The first run
// shows that '0' stops there; the second shows what a further '0' still has to do.
TEST_F(SensorConsoleTest, ZeroStopsAtAFailedDisableAndKeepsTheRestEnabled) {
    Rig rig(BUS_I2C, "230x0");
    expectWrites({enableReq(1, true), batchReq(1, 0, 20000, 60000), enableReq(2, true),
                  batchReq(2, 0, 20000, 60000)});
    fake::Step failing = fake::unanswered(enableReq(1, false));
    // This is a plain failure and not the time-out code, so the reset that goes with a time-out
    // plays no part here.
    failing.writeResult = QVTBRIDGE_ERR_FAIL;
    bridge.expect(failing);
    runSensorConsole(rig.env, rig.fw);  // 'x' ends the console before the last '0'
    // Two requests for each of the two sensors plus the failed disable. A sixth would mean that
    // '0' went on to sensor 2 after the failure.
    EXPECT_EQ(bridge.requests().size(), 5u);

    // The same keys again, but with a second '0' in place of 'x', to look at the state the failed
    // disable left behind.
    bridge.reset();
    Rig again(BUS_I2C, "230\n0\n");
    expectWrites({enableReq(1, true), batchReq(1, 0, 20000, 60000), enableReq(2, true),
                  batchReq(2, 0, 20000, 60000)});
    bridge.expect(failing);
    // Only sensor 2 is left to disable: the failed sensor 1 is not tried a second time.
    expectWrites({enableReq(2, false)});
    runSensorConsole(again.env, again.fw);
}

// A time-out on the enable, batch, flush or suspend request ends the output with "*t". The 'J'
// command and the disable sent by '0' time out without that mark. Either way the I2C port is reset
// once.
TEST_F(SensorConsoleTest, TimeOutsOfBatchAndParameterCommandsPrintStarT) {
    struct Case {
        const char* input;
        std::vector<Bytes> requests;
        size_t timingOut;  // index of the request that times out
        // Whether the output has to end in "*t".
        bool starT;
    };
    const Case cases[] = {
        {"1", {enableReq(0, true), batchReq(0, 0, 20000, 60000)}, 1, true},
        // A timed-out enable ends the key: its batch request would only wait as long again.
        {"1", {enableReq(0, true)}, 0, true},
        {"A\n4\n", {batchReq(4, 0, 20000, 60000)}, 0, true},
        {"B\n\n", {{0x25, 14}}, 0, true},
        {"C\n1\n", {{0x05}}, 0, true},
        {"J", {{0x52}}, 0, false},
        {"20", {enableReq(1, true), batchReq(1, 0, 20000, 60000), enableReq(1, false)}, 2, false},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        for (size_t i = 0; i < c.requests.size(); ++i) {
            fake::Step s = fake::unanswered(c.requests[i]);
            // Requests before this index succeed, so the time-out hits exactly the chosen step. In
            // the "20" case, enable and batch pass and only the disable at index 2 times out.
            if (i == c.timingOut) {
                // The time-out code, the same value for which the probe test expects a port reset.
                s.writeResult = -32;
            }
            bridge.expect(s);
        }
        runSensorConsole(rig.env, rig.fw);
        const std::string text = rig.out.text();
        // The size is tested first because with empty output size() - 2 would wrap round and
        // substr would throw.
        EXPECT_EQ(text.size() >= 2 && text.substr(text.size() - 2) == "*t", c.starT) << c.input;
        // One time-out has to cause one reset, whether or not the mark is printed.
        EXPECT_EQ(bridge.calls("I2C_Reset").size(), 1u) << c.input;
        EXPECT_EQ(problemReport(), "") << c.input;
    }
}

// The console reads up to four comma-separated numbers, reports how many it got and fills the
// others with defaults: id 14, rate 20000, latency 60000, flags 0. The debug line shows the raw
// values, so a missing field is 0 there while the default is what gets sent.
TEST_F(SensorConsoleTest, SetBatchModeUsesTypedValuesAndDefaults) {
    const std::string prompt = "Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): ";
    struct Case {
        const char* typed;
        const char* debug;
        int id, sr, lat, flags;
    };
    // A space is accepted after a comma but not before one: "5, 1000,7,9" gives four values, "5
    // ,1000" only one. Text that is no number counts as nothing typed, and a fifth number is
    // ignored.
    const Case cases[] = {
        {"3", "count = 1, parsing input, 3, 0, 0, 0", 3, 20000, 60000, 0},
        {"", "count = 0, parsing input, 0, 0, 0, 0", 14, 20000, 60000, 0},
        {"5,1000", "count = 2, parsing input, 5, 1000, 0, 0", 5, 1000, 60000, 0},
        {"5,1000,7", "count = 3, parsing input, 5, 1000, 7, 0", 5, 1000, 7, 0},
        {"5, 1000,7,9", "count = 4, parsing input, 5, 1000, 7, 9", 5, 1000, 7, 9},
        {"5 ,1000", "count = 1, parsing input, 5, 0, 0, 0", 5, 20000, 60000, 0},
        {"abc", "count = 0, parsing input, 0, 0, 0, 0", 14, 20000, 60000, 0},
        {"300,1,2,3,4", "count = 4, parsing input, 300, 1, 2, 3", 300, 1, 2, 3},
    };
    for (const Case& c : cases) {
        bridge.reset();
        // The newline right after 'A' belongs to the key and does not answer the prompt. The empty
        // case therefore needs a second newline to ask for the defaults.
        Rig rig(BUS_I2C, std::string("A\n") + c.typed + "\n");
        // The id goes out as one byte: 300 is 0x12C, so 0x2C (44) is sent, while the printed lines
        // checked below still say 300.
        expectWrites({batchReq(c.id & 0xFF, c.flags, c.sr, c.lat)});
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.out.text(),
                  prompt + "**DEBUG**  " + c.debug + "\n\r" + batchLine(c.id, c.sr, c.lat, c.flags))
            << c.typed;
        EXPECT_EQ(problemReport(), "") << c.typed;
    }
}

// Covers the prompts that take a single value. 'B' and 'C' send a request at once, with id 14 or
// resume as the default. 'D' and 'E' send nothing and only change what a later sensor key uses, so
// their cases end with such a key.
TEST_F(SensorConsoleTest, FlushSuspendAndDefaultsFollowTheTypedValue) {
    struct Case {
        const char* input;
        std::vector<Bytes> requests;
        std::string output;
    };
    const std::string flushP = "Enter Flush param:  SensId (<CR> for default): ";
    const std::string suspP = "Enter Suspend param: active=0, suspd=1 (<CR> for default: active): ";
    const std::string srP = "Enter SampleRate value:  (<CR> for default: 20000 uSec): ";
    const std::string latP = "Enter Batch Latency value:  (<CR> for default: 60000 uSec): ";
    // For 'C' a typed 1 sends 0x05 (suspend), while 0 or an empty line sends 0x06 (resume). The
    // debug count is what tells a typed 0 from an empty line.
    const Case cases[] = {
        {"B\n7\n",
         {{0x25, 7}},
         flushP + "**DEBUG**  count = 1, parsing input 7\n\rSending "
                  "'SPI_SH_SENSOR_BATCH_SET_FLUSH', id=7\r\n"},
        {"B\n\n",
         {{0x25, 14}},
         flushP + "**DEBUG**  count = 0, parsing input 0\n\rSending "
                  "'SPI_SH_SENSOR_BATCH_SET_FLUSH', id=14\r\n"},
        {"C\n1\n",
         {{0x05}},
         suspP + "**DEBUG**  count = 1, parsing input 1\n\rSending 'QVTSH_CMD_SET_SUSPEND'\r\n"},
        {"C\n0\n",
         {{0x06}},
         suspP + "**DEBUG**  count = 1, parsing input 0\n\rSending 'QVTSH_CMD_SET_RESUME'\r\n"},
        {"C\n\n",
         {{0x06}},
         suspP + "**DEBUG**  count = 0, parsing input 0\n\rSending 'QVTSH_CMD_SET_RESUME'\r\n"},
        // New defaults are used by the next sensor key; empty input restores them.
        {"D\n5000\n1",
         {enableReq(0, true), batchReq(0, 0, 5000, 60000)},
         srP +
             "**DEBUG**  count = 1, parsing input 5000\n\rSetting 'SampleRate' default = 5000\r\n" +
             batchLine(0, 5000, 60000, 0)},
        {"D\n5000\nD\n\n1",
         {enableReq(0, true), batchReq(0, 0, 20000, 60000)},
         srP +
             "**DEBUG**  count = 1, parsing input 5000\n\rSetting 'SampleRate' default = 5000\r\n" +
             srP +
             "**DEBUG**  count = 0, parsing input 0\n\rSetting 'SampleRate' default = 20000\r\n" +
             batchLine(0, 20000, 60000, 0)},
        {"E\n777\n2",
         {enableReq(1, true), batchReq(1, 0, 20000, 777)},
         latP +
             "**DEBUG**  count = 1, parsing input 777\n\rSetting 'SampleRate' default = 777\r\n" +
             batchLine(1, 20000, 777, 0)},
        {"E\n777\nE\n\n2",
         {enableReq(1, true), batchReq(1, 0, 20000, 60000)},
         latP +
             "**DEBUG**  count = 1, parsing input 777\n\rSetting 'SampleRate' default = 777\r\n" +
             latP +
             "**DEBUG**  count = 0, parsing input 0\n\rSetting 'SampleRate' default = 60000\r\n" +
             batchLine(1, 20000, 60000, 0)},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        // expectWrites takes an initializer list, which cannot be made from a vector at run time,
        // so the steps are queued one by one.
        for (const Bytes& r : c.requests) {
            bridge.expect(fake::unanswered(r));
        }
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.out.text(), c.output) << c.input;
        EXPECT_EQ(problemReport(), "") << c.input;
    }
}

// The newlines before, between and after the keys print nothing, '?' prints the menu and 'Z' the
// single "not recognized" message. Adding or rewording a menu entry means changing the text here.
TEST_F(SensorConsoleTest, MenuUnknownKeysAndNewlines) {
    Rig rig(BUS_I2C, "\n?Z\n");
    runSensorConsole(rig.env, rig.fw);
    EXPECT_EQ(rig.out.text(),
              "\r\n"
              "0 - Disable all sensors \r\n"
              "1 - Batch (dflt) QVTSH_SENSOR_ID_ACCELEROMETER \r\n"
              "2 - Batch (dflt) QVTSH_SENSOR_ID_ACCELEROMETER_UNCALIBRATED \r\n"
              "3 - Batch (dflt) QVTSH_SENSOR_ID_MAGNETIC_FIELD \r\n"
              "4 - Batch (dflt) QVTSH_SENSOR_ID_MAGNETIC_FIELD_UNCALIBRATED \r\n"
              "5 - Batch (dflt) QVTSH_SENSOR_ID_GYROSCOPE \r\n"
              "6 - Batch (dflt) QVTSH_SENSOR_ID_GYROSCOPE_UNCALIBRATED \r\n"
              "7 - Batch (dflt) QVTSH_SENSOR_ID_LIGHT \r\n"
              "8 - Batch (dflt) QVTSH_SENSOR_ID_PRESSURE \r\n"
              "9 - Batch (dflt) QVTSH_SENSOR_ID_PROXIMITY \r\n"
              "a - Batch (dflt) QVTSH_SENSOR_ID_RELATIVE_HUMIDITY \r\n"
              "b - Batch (dflt) QVTSH_SENSOR_ID_AMBIENT_TEMPERATURE \r\n"
              "c - Batch (dflt) QVTSH_SENSOR_ID_GRAVITY \r\n"
              "d - Batch (dflt) QVTSH_SENSOR_ID_LINEAR_ACCELERATION \r\n"
              "e - Batch (dflt) QVTSH_SENSOR_ID_ORIENTATION \r\n"
              "f - Batch (dflt) QVTSH_SENSOR_ID_ROTATION_VECTOR \r\n"
              "g - Batch (dflt) QVTSH_SENSOR_ID_GEOMAGNETIC_ROTATION_VECTOR \r\n"
              "h - Batch (dflt) QVTSH_SENSOR_ID_GAME_ROTATION_VECTOR \r\n"
              "i - Batch (dflt) QVTSH_SENSOR_ID_STEP_DETECTOR \r\n"
              "j - Batch (dflt) QVTSH_SENSOR_ID_STEP_COUNTER \r\n"
              "k - Batch (dflt) QVTSH_SENSOR_ID_SIGNIFICANT_MOTION \r\n"
              "l - Batch (dflt) QVTSH_SENSOR_ID_ACTIVITY_CLASSIFICATION \r\n"
              "m - Batch (dflt) QVTSH_SENSOR_ID_AUG_REALITY_COMPASS \r\n"
              "n - Batch (dflt) QVTSH_SENSOR_ID_TAP_DETECTOR \r\n"
              "o - Batch (dflt) QVTSH_SENSOR_ID_SHAKE_DETECTOR \r\n"
              "p - Batch (dflt) QVTSH_SENSOR_ID_STEP_SEGMENT_DETECTOR \r\n"
              "q - Batch (dflt) QVTSH_SENSOR_ID_VOICE_TRIGGER \r\n"
              "A - SetBatchMode \r\n"
              "B - SetBatchFlush \r\n"
              "C - SetHostSuspend \r\n"
              "D - SetSampRate default \r\n"
              "E - SetBatchLatency default \r\n"
              "I - Send IR pattern\r\n"
              "J - Learn IR pattern, start learning\r\n"
              "K - Learn IR pattern, retrieve data\r\n"
              "? - Display menu \r\n"
              "r - Probe sensor hub device @ 0x18 address \r\n"
              "s - Scan I2C bus for devices \r\n"
              "t - Toggle data capture \r\n"
              "u - Enter secondary bootloader test mode \r\n"
              "x - exit (quit) program \r\n"
              "Command not recognized.\n\r");
    // Showing the menu or rejecting a key must not touch the bridge.
    EXPECT_TRUE(bridge.calls().empty());
}

// Three outcomes of the probe key: a device that answers on I2C, no answer on I2C, and SPI, where
// a WHOAMI exchange takes the place of the bare read.
TEST_F(SensorConsoleTest, ProbeReadsOneByteFromTheHub) {
    {
        Rig rig(BUS_I2C, "r");
        bridge.setI2cDevice(0x18, 0x5A);
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.out.text(), "Probing sensor hub @ 0x18 on I2C bus.\r\n 5A\r\n");
        // The trace reads as bytes written, bytes read, options and hex address: nothing written,
        // one byte read, no options, address 0x18.
        EXPECT_EQ(trace(bridge.calls()), "I2C:w0r1o0@18");
    }
    for (const int32_t missing : {QVTBRIDGE_ERR_FAIL, QVTBRIDGE_ERR_TIMEOUT}) {
        bridge.reset();
        bridge.setI2cMissingResult(missing);
        Rig rig(BUS_I2C, "r");
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.out.text(), "Probing sensor hub @ 0x18 on I2C bus.\r\n --\r\n");
        // Both results print "--", but only the time-out (-32) resets the port.
        EXPECT_EQ(bridge.calls("I2C_Reset").size(), missing == -32 ? 1u : 0u);
    }
    bridge.reset();
    {
        Rig rig(BUS_SPI, "r");
        bridge.expect(fake::spiHubExchange({0x00}, {0x77}));
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.out.text(), "WHOAMI response:0x77\r\n");
    }
}

// With the board gone each console item stops at its first bridge call, prints no reply it
// did not get and reports the loss once on the error stream.
TEST_F(SensorConsoleTest, ItemsStopAtTheirFirstCallToABoardThatIsGone) {
    // The scan output up to the first probed address: the header, the label of row 00 and eight
    // blanks for addresses 0 to 7, which are skipped. The scan stops at 0x08, so just a line end
    // may follow.
    std::string scanStart =
        "Probing available I2C devices...\r\n"
        "\r\n     00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
        "\r\n====================================================\r\n00  ";
    for (int a = 0; a < 8; ++a) {
        scanStart += "   ";
    }
    struct Case {
        const char* name;
        int bus;
        const char* input;
        std::string output;
        // All bridge calls of the item. The I2C cases show a single transfer, so a sensor key must
        // not go on to its batch request once the enable has failed.
        const char* trace;
    };
    const Case cases[] = {
        {"sensor key, I2C", BUS_I2C, "1", "", "I2C:w3r0o1@18"},
        {"sensor key, SPI", BUS_SPI, "1", "err -17 \n", "R:E TGL0.8"},
        {"probe, SPI", BUS_SPI, "r", "err -17 \n", "R:E TGL0.8"},
        {"scan", BUS_I2C, "s", scanStart + "\r\n", "I2C:w0r1o0@08"},
        {"learned data", BUS_I2C, "K", "", "I2C:w1r128o1@18"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(c.bus, c.input);
        bridge.setTransferFailure(QVTBRIDGE_ERR_NODEV);
        // The transfers and the first pin read are both made to fail, because the SPI items meet
        // the pin read first and the I2C items the transfer.
        bridge.scriptGpio({{QVTBRIDGE_ERR_NODEV, 0}});
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_EQ(trace(bridge.calls()), c.trace) << c.name;
        const std::string err = rig.out.errors();
        // This has to come before the next check: if the message were missing, find and rfind
        // would both return npos and compare equal.
        EXPECT_NE(err.find("does not answer"), std::string::npos) << c.name;
        // The first and the last occurrence being the same means that the loss is reported exactly
        // once.
        EXPECT_EQ(err.find("does not answer"), err.rfind("does not answer")) << c.name;
        bridge.reset();  // the scripted failing read is left over on I2C
    }
}

TEST_F(SensorConsoleTest, ScanSkipsReservedAddresses) {
    Rig rig(BUS_I2C, "s");
    // Devices sit at both ends of the scanned range (0x08, 0x78), inside it (0x18, 0x30) and
    // outside it (0x05, 0x7A). The outer two must stay invisible.
    for (uint16_t a : {0x05, 0x18, 0x30, 0x7A, 0x08, 0x78}) {
        bridge.setI2cDevice(a, 0);
    }
    runSensorConsole(rig.env, rig.fw);
    std::string grid;
    for (int a = 0; a < 128; ++a) {
        char buf[16];
        if (a % 16 == 0) {
            // The row label is the row number and not its first address: address 0x18 stands in
            // the row marked 01.
            std::snprintf(buf, sizeof buf, "\r\n%02X  ", a / 16);
            grid += buf;
        }
        // Skipped addresses are left blank, which sets them apart from the "--" of an address that
        // was probed and gave no answer.
        if (a < 8 || a > 120) {
            grid += "   ";
        } else if (a == 0x08 || a == 0x18 || a == 0x30 || a == 0x78) {
            std::snprintf(buf, sizeof buf, " %02X", a);
            grid += buf;
        } else {
            grid += " --";
        }
    }
    EXPECT_EQ(rig.out.text(),
              "Probing available I2C devices...\r\n"
              "\r\n     00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
              "\r\n====================================================" +
                  grid + "\r\n");
    std::vector<uint16_t> addressed;
    for (const fake::Call& c : bridge.calls("I2C_FastXfer")) {
        EXPECT_EQ(c.options, 0);
        EXPECT_EQ(c.rxLength, 1);
        addressed.push_back(c.address);
    }
    // The scan has to read each address from 8 to 120 once, in rising order, which makes 113
    // reads.
    std::vector<uint16_t> expected;
    for (uint16_t a = 8; a <= 120; ++a) {
        expected.push_back(a);
    }
    EXPECT_EQ(addressed, expected);

    bridge.reset();
    Rig spi(BUS_SPI, "s");
    runSensorConsole(spi.env, spi.fw);
    EXPECT_EQ(spi.out.text(), "Option not supported for SPI\r\n");
    // On SPI the key is refused before any bridge call is made.
    EXPECT_TRUE(bridge.calls().empty());
}

// Follows the input through both menus: 'u' takes 8192 as the start address, '7' sends the WHOAMI
// request, 'x' leaves the firmware menu, '?' prints the console menu and the second 'x' ends the
// console.
TEST_F(SensorConsoleTest, FirmwareMenuReturnsToTheConsole) {
    // 'x' in the menu returns at once; the characters after it are the console's.
    Rig rig(BUS_I2C, "u8192\n7x?x1");
    bridge.expect(fake::exchange({0xA0}, {0x55, 0xA0, 0, 0}));
    runSensorConsole(rig.env, rig.fw);
    const std::string text = rig.out.text();
    const std::string start =
        "Enter the start address of the application < 524288\r\n"
        "Firmware Update menu:\r\n"
        "0  - Send PROBE command (0xA5)\r\n"
        "1  - Update Firmware using firmware.bin file\r\n"
        "2  - Read firmware image to readfw.bin file\r\n"
        "3  - Erase a page\r\n"
        "4  - Read a page of flash\r\n"
        "5  - Write a page\r\n"
        "6  - Erase sector provide sector_number\r\n"
        "7  - Send WHOAMI command\r\n"
        "8  - Send GetVersion command\r\n"
        "9  - Send RESET command\r\n"
        "a  - Send check image command\r\n"
        "b  - Send BOOT command\r\n"
        "c  - Send random command\r\n"
        "d  - Read a block of flash\r\n"
        "e  - Write a block of flash\r\n"
        "f  - Sets the sensor hub IRQ line low\r\n"
        "g  - Sets the sensor hub IRQ line as input\r\n"
        "h  - Requests the user app to start the secondary loader\r\n"
        "i  - Update Firmware using SH_CMD_WRITE_SUBBLOCK command\r\n"
        "j  - Read firmware image using SH_CMD_READ_SUBBLOCK command\r\n"
        "k  - Bulk Erase from start sector to end sector\r\n"
        "l  - Send BOOT from specified address\r\n"
        "m  - Send check image command from specified address\r\n"
        "n  - Read a sub block of flash\r\n"
        "o  - Write a sub block of flash\r\n"
        "p  - Enable secure SBL using ENABLE_SECURE command\r\n"
        "q  - Disable secure SBL using DISABLE_SECURE command\r\n"
        "x  - exit Firmware mode\r\n"
        "?  - Show help menu\r\n"
        "res 0x55 0xa0 0x0 0x0 \r\n"
        "\r\n0 - Disable all sensors \r\n";
    // Just the start of the output is compared. It ends with the first line of the console menu,
    // which is enough to show that the console has taken over again.
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_EQ(rig.fw.appStartAddress, 8192);
    EXPECT_EQ(bridge.requests().size(), 1u);  // the '1' after the console's 'x' is never run
}

// The first four cases look at rejected input. Where 8192 comes first, 'x' leaves the firmware
// menu and 'u' asks for the address again. The last case takes 524287, the highest address below
// the limit of 524288.
TEST_F(SensorConsoleTest, StartAddressKeepsItsValueOnBadInput) {
    struct Case {
        const char* input;
        int32_t address;
    };
    const Case cases[] = {
        {"u8192\nxuabc\nx", 8192},     // not a number: the previous value
        {"u8192\nxu-512\nx", 8192},    // negative
        {"u8192\nxu524288\nx", 8192},  // not below the limit
        {"uabc\nx", 0},                // nothing typed before: 0
        {"u524287\nx", 524287},
    };
    for (const Case& c : cases) {
        bridge.reset();
        // A new Rig for each case keeps an address from one case out of the next; the "uabc" case
        // relies on starting from 0.
        Rig rig(BUS_I2C, c.input);
        runSensorConsole(rig.env, rig.fw);
        EXPECT_EQ(rig.fw.appStartAddress, c.address) << c.input;
        EXPECT_TRUE(bridge.calls().empty()) << c.input;
    }
}

// The end of input is not an empty answer. An empty line after "B\n" would flush the default
// sensor 14, but when the input stops there, nothing may be sent.
TEST_F(SensorConsoleTest, EndOfInputEndsEveryPromptCleanly) {
    // Each input ends at a different prompt; the console must return without bus traffic.
    const char* inputs[] = {
        "",
        "A",
        "A\n",
        "B\n",
        "C",
        "D\n",
        "E\n",
        "I",
        "I\n",
        "u",
        "u8192",
        "u8192\n",
        "u8192\n0",
        "u8192\n0\n",
        "u8192\n1",
        "u8192\n1\n",
        "u8192\n2\n",
        "u8192\n3\n",
        "u8192\n4",
        "u8192\ni\n",
        "u8192\ni\n64\n",
        "u8192\nj\n128\n",
        "u8192\np\n",
        "u8192\nn\n64\n",
        "u8192\no\n",
        "u8192\nk\n1\n",
        "u8192\nl\n",
        "u8192\nd",
    };
    for (const char* input : inputs) {
        bridge.reset();
        Rig rig(BUS_I2C, input);
        runSensorConsole(rig.env, rig.fw);
        EXPECT_TRUE(bridge.requests().empty()) << input;
        // The whole input must have been used, so the console really got as far as the prompt the
        // case is meant for.
        EXPECT_TRUE(rig.in.atEnd()) << input;
    }
}

}  // namespace

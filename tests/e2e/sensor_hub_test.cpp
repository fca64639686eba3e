// hostemu's sensor-hub console against the sensor-hub stand-in of the virtual board
// (vboard --sensor-hub), over I2C and SPI. The stand-in's log shows what reached it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "e2e_support.h"
#include "fw_text.h"

namespace e2e {
namespace {

// The hub's sample for a sensor: id, sequence number, then k * 0x10 + id for k = 1 ... 6.
std::string sampleText(uint8_t id, uint8_t seq) {
    // For id 14 and seq 0 the text is "0E 00 1E 2E 3E 4E 5E 6E ", eight bytes, which is why the
    // tests expect "Len:8" in front of it. The trailing space is part of the expected output.
    std::string t = fmt("%02X %02X ", id, seq);
    for (int k = 1; k <= 6; ++k) {
        t += fmt("%02X ", k * 0x10 + id);
    }
    return t;
}

// The length is printed in hexadecimal and the type in decimal, so (120, 8192) gives "datalength =
// 0x78, readType=8192". The tests use type 0 for a sensor sample, 8192 for an IR transmit request
// and 16384 for received IR data.
std::string pendingText(uint32_t length, uint32_t type) {
    return fmt("\nIR datalength = 0x%x, readType=%d, TX= 8192, RX=16384\n", length, type);
}

// Callers pass the values that are in force after defaults have been applied, not what was typed.
// The space before "\r\n" belongs to the text.
std::string batchText(int id, int sr, int lat, int flags) {
    return fmt("Sending 'SPI_SH_SENSOR_SET_BATCH_MODE', id=%d, sr= %d, lat=%d, flags=%d \r\n", id,
               sr, lat, flags);
}

// TxSize counts the command byte and seven header bytes in front of the pattern bytes, so a
// 120-byte chunk shows 128.
std::string chunkText(int offset, int size) {
    return fmt("Sending 'QVTSH_IR_BLASTER_TX', cmd=80, offset= %d, size=%d, TxSize = %d\r\n",
               offset, size, size + 8) +
           "IR Tx sent!\r\n";
}

// An IR message as the hub learns it: freq, count, values 100, 101, ...
std::vector<uint8_t> irPattern(uint16_t count) {
    // Both fields are little-endian: 0x70, 0x94 is 0x9470 = 38000, the frequency that learnedText
    // expects.
    std::vector<uint8_t> p = {0x70, 0x94, static_cast<uint8_t>(count),
                              static_cast<uint8_t>(count >> 8)};
    for (uint16_t i = 0; i < count; ++i) {
        // The high byte of each value is fixed at 0, so the values stay 100 + i only up to a count
        // of 156. The largest count used here, 148, ends at 247.
        p.push_back(static_cast<uint8_t>(100 + i));
        p.push_back(0);
    }
    return p;
}

// The values are passed apart from the count because the console may print fewer than the count
// announces, as for the 60-value message.
std::string learnedText(int size, int count, const std::vector<int>& values) {
    std::string t = fmt("IR learn data: cmd=83, offset=0, size=%d\n\r", size) +
                    fmt("IRmsg.freq = 38000, IRmsg.count = %d\n\r", count);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i % 8 == 0) {
            t += "data = ";
        }
        // The eighth value of a row closes it with "\n\r", the others are followed by a space.
        // Three values give one open row, which the final "\n\r" ends; after 56 values the seventh
        // row is already closed, so that "\n\r" adds an empty line.
        t += fmt(i % 8 == 7 ? "%05d\n\r" : "%05d ", values[i]);
    }
    return t + "\n\r";
}

std::string scanText() {
    std::string t =
        "Probing available I2C devices...\r\n"
        "\r\n     00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
        "\r\n====================================================";
    for (int a = 0; a < 128; ++a) {
        if (a % 16 == 0) {
            t += fmt("\r\n%02X  ", a / 16);
        }
        // Addresses outside 8 to 120 are not probed and leave three blanks, which keeps the
        // columns aligned. The hub at 0x18 is the one address expected to answer.
        t += (a < 8 || a > 120) ? "   " : (a == 0x18 ? " 18" : " --");
    }
    return t + "\r\n";
}

// Returns the rest of each matching line in log order, including the space after the prefix. A
// longer prefix narrows the choice: "cmd i2c 50" picks the commands whose first byte is 0x50.
std::vector<std::string> logLines(const std::string& path, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match at the start of the line only, so a prefix
        // that occurs later in a line does not count.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

// Gives each test its own folder, board process and hub log, so defaults, capture state and
// learned data do not carry over from one test to the next.
class SensorHub : public ::testing::Test {
  protected:
    explicit SensorHub(const std::string& mode = "normal")
        : cwd_(dir_.path() + "/a/b/c/d"),
          log_(dir_.file("hub.log")),
          board_(vboardPath(), {"--sensor-hub=" + mode, "--sensor-hub-log", log_}) {
        // The console opens patterns under "../../../../irblast/irdata", so its working folder
        // lies four levels down and that path leads back into the temporary folder.
        std::filesystem::create_directories(cwd_);
        std::filesystem::create_directories(dir_.path() + "/irblast/irdata");
    }

    // Must be called before run() for the console to find the file. The id is the decimal text
    // typed at the 'I' prompt.
    void pattern(const std::string& id, const std::vector<uint8_t>& bytes) {
        writeFile(dir_.path() + "/irblast/irdata/IRdata" + id + ".bin", bytes);
    }

    // Wraps the steps in the bus choice ("0" for I2C, "1" for SPI) and the closing 'x', so tests
    // list only what lies between. The log is read after this returns.
    SessionResult run(const std::string& bus, const std::vector<Step>& steps) {
        std::vector<Step> all = {{bus + "\n", startupText()}};
        all.insert(all.end(), steps.begin(), steps.end());
        all.push_back({"x\n", ""});
        SessionResult r = runSession(board_.socketPath(), cwd_, all);
        // ASSERT_EQ cannot be used in a function that returns a value. With EXPECT_EQ the caller
        // also still gets the output to compare.
        EXPECT_EQ(r.exitStatus, 0) << r.errors;
        return r;
    }

    // The order of these members matters: the paths and the board's arguments are built from dir_,
    // and on destruction board_ goes before the folder that holds its log.
    TempDir dir_;
    std::string cwd_;
    std::string log_;
    vboard::BoardProcess board_;
};

// Sensor keys, '0', A to E with typed and empty input, probe, scan and an unknown key, with
// capture off; the hub's log holds every command as sent.
TEST_F(SensorHub, ConsoleCommandsOverI2c) {
    // The steps build on each other. Values typed at 'A' serve that one request, while 'D' and 'E'
    // change the defaults, so key '1' afterwards sends 500 and 700.
    const std::vector<Step> steps = {
        {"2\n", batchText(1, 20000, 60000, 0)},
        {"0\n", ""},
        {"0\n", ""},
        {"A\n", "Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): "},
        {"3\n",
         "**DEBUG**  count = 1, parsing input, 3, 0, 0, 0\n\r" + batchText(3, 20000, 60000, 0)},
        {"A\n", "Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): "},
        {"5,1000\n",
         "**DEBUG**  count = 2, parsing input, 5, 1000, 0, 0\n\r" + batchText(5, 1000, 60000, 0)},
        {"A\n", "Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): "},
        {"7,100,200,9\n",
         "**DEBUG**  count = 4, parsing input, 7, 100, 200, 9\n\r" + batchText(7, 100, 200, 9)},
        {"D\n", "Enter SampleRate value:  (<CR> for default: 20000 uSec): "},
        {"500\n",
         "**DEBUG**  count = 1, parsing input 500\n\rSetting 'SampleRate' default = 500\r\n"},
        {"E\n", "Enter Batch Latency value:  (<CR> for default: 60000 uSec): "},
        {"700\n",
         "**DEBUG**  count = 1, parsing input 700\n\rSetting 'SampleRate' default = 700\r\n"},
        {"1\n", batchText(0, 500, 700, 0)},
        {"B\n", "Enter Flush param:  SensId (<CR> for default): "},
        {"9\n",
         "**DEBUG**  count = 1, parsing input 9\n\r"
         "Sending 'SPI_SH_SENSOR_BATCH_SET_FLUSH', id=9\r\n"},
        {"C\n", "Enter Suspend param: active=0, suspd=1 (<CR> for default: active): "},
        {"1\n", "**DEBUG**  count = 1, parsing input 1\n\rSending 'QVTSH_CMD_SET_SUSPEND'\r\n"},
        {"r\n", "Probing sensor hub @ 0x18 on I2C bus.\r\n 5A\r\n"},
        {"s\n", scanText()},
        {"Z\n", "Command not recognized.\n\r"},
    };
    const SessionResult r = run("0", steps);
    EXPECT_EQ(r.output, r.expected);

    // A sensor key sends an enable (20, id, ff) before its batch; 'A' sends the batch alone. The
    // second '0' finds no sensor to stop and leaves no entry. A batch holds the id, then flags,
    // rate and latency as 32-bit little-endian values: 20000 is 20 4e 00 00.
    const std::vector<std::string> expected = {
        " 20 01 ff",
        " 24 01 00 00 00 00 20 4e 00 00 60 ea 00 00",
        " 20 01 00",
        " 24 03 00 00 00 00 20 4e 00 00 60 ea 00 00",
        " 24 05 00 00 00 00 e8 03 00 00 60 ea 00 00",
        " 24 07 09 00 00 00 64 00 00 00 c8 00 00 00",
        " 20 00 ff",
        " 24 00 00 00 00 00 f4 01 00 00 bc 02 00 00",
        " 25 09",
        " 05",
    };
    EXPECT_EQ(logLines(log_, "cmd i2c"), expected);

    // The scan and the probe address the hub's bus; 0-7 and 121-127 are never addressed.
    std::set<int> addressed;
    // The set folds repeated starts, since 0x18 is addressed by the commands as well as by the
    // scan. Comparing whole sets catches both a skipped address and one outside the range.
    for (const std::string& l : logLines(log_, "i2c start ")) {
        addressed.insert(std::stoi(l.substr(0, 4), nullptr, 16));
    }
    std::set<int> scanRange;
    for (int a = 8; a <= 120; ++a) {
        scanRange.insert(a);
    }
    EXPECT_EQ(addressed, scanRange);
}

// Empty input lines select the defaults: A batches sensor 14, B flushes 14, C resumes, D and E
// restore 20000 and 60000.
TEST_F(SensorHub, EmptyInputSelectsDefaults) {
    // The defaults are first moved to 10 and 20, so the empty 'A' shows that it takes the current
    // ones. Key '4' at the end proves that the empty 'D' and 'E' brought 20000 and 60000 back. The
    // prompts name the built-in values throughout.
    const std::vector<Step> steps = {
        {"D\n", "Enter SampleRate value:  (<CR> for default: 20000 uSec): "},
        {"10\n", "**DEBUG**  count = 1, parsing input 10\n\rSetting 'SampleRate' default = 10\r\n"},
        {"E\n", "Enter Batch Latency value:  (<CR> for default: 60000 uSec): "},
        {"20\n", "**DEBUG**  count = 1, parsing input 20\n\rSetting 'SampleRate' default = 20\r\n"},
        {"A\n", "Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): "},
        {"\n", "**DEBUG**  count = 0, parsing input, 0, 0, 0, 0\n\r" + batchText(14, 10, 20, 0)},
        {"D\n", "Enter SampleRate value:  (<CR> for default: 20000 uSec): "},
        {"\n", "**DEBUG**  count = 0, parsing input 0\n\rSetting 'SampleRate' default = 20000\r\n"},
        {"E\n", "Enter Batch Latency value:  (<CR> for default: 60000 uSec): "},
        {"\n", "**DEBUG**  count = 0, parsing input 0\n\rSetting 'SampleRate' default = 60000\r\n"},
        {"B\n", "Enter Flush param:  SensId (<CR> for default): "},
        {"\n",
         "**DEBUG**  count = 0, parsing input 0\n\r"
         "Sending 'SPI_SH_SENSOR_BATCH_SET_FLUSH', id=14\r\n"},
        {"C\n", "Enter Suspend param: active=0, suspd=1 (<CR> for default: active): "},
        {"\n", "**DEBUG**  count = 0, parsing input 0\n\rSending 'QVTSH_CMD_SET_RESUME'\r\n"},
        {"4\n", batchText(3, 20000, 60000, 0)},
    };
    const SessionResult r = run("0", steps);
    EXPECT_EQ(r.output, r.expected);
    const std::vector<std::string> expected = {
        " 24 0e 00 00 00 00 0a 00 00 00 14 00 00 00", " 25 0e", " 06", " 20 03 ff",
        " 24 03 00 00 00 00 20 4e 00 00 60 ea 00 00",
    };
    EXPECT_EQ(logLines(log_, "cmd i2c"), expected);
}

// With capture on, each kind of pending data is fetched: a sensor sample after a batch, IR
// receive data after learn start, IR transmit requests that pull a 300-byte pattern out in three
// chunks and a fourth request (after resume) that finds nothing left.
TEST_F(SensorHub, CaptureOfEachPendingDataType) {
    pattern("7", irPattern(148));  // 4 + 2 * 148 = 300 bytes
    // The bytes are the frequency 38000, the count 3 and the values 9000 (28 23), 4500 (94 11) and
    // 560 (30 02), the same message that 'K' prints as numbers in the next test.
    const std::string learned3 = "70 94 03 00 28 23 94 11 30 02 \r\n";
    // 'I' sends the first chunk unasked; each later one answers a transmit request, which is read
    // only while capture is on. A request names 120 bytes even when 60 are left.
    const std::vector<Step> steps = {
        {"t\n", ""},
        {"1\n", batchText(0, 20000, 60000, 0) + pendingText(8, 0) + "\nLen:8 \n" +
                    sampleText(0, 0) + "\r\n"},
        {"J\n", pendingText(10, 16384) + "\nIR Receive read len: 10\n" + learned3},
        {"I\n", "Input IR pattern ID (decimal number): "},
        {"7\n",
         "\n\r\t\tfile name ='../../../../irblast/irdata/IRdata7.bin'\n\r"
         "readSize=300\n\r" +
             chunkText(0, 120) + pendingText(120, 8192) + "\nIR Transmit send len: 120\n" +
             chunkText(120, 120) + pendingText(120, 8192) + "\nIR Transmit send len: 120\n" +
             chunkText(240, 60)},
        {"C\n", "Enter Suspend param: active=0, suspd=1 (<CR> for default: active): "},
        {"0\n", "**DEBUG**  count = 1, parsing input 0\n\rSending 'QVTSH_CMD_SET_RESUME'\r\n" +
                    pendingText(120, 8192) + "\nIR Transmit send len: 120\n" +
                    "IR TX: no data to send.\n"},
        {"t\n", ""},
    };
    const SessionResult r = run("0", steps);
    EXPECT_EQ(r.output, r.expected);
    const std::vector<std::string> chunks = logLines(log_, "cmd i2c 50");
    // Stops the test here if a chunk is missing, because the lines below index all three.
    ASSERT_EQ(chunks.size(), 3u);
    // After three zero bytes come the offset and the size, 16 bits each and little-endian: 78 00
    // is 120, f0 00 is 240, 3c 00 is 60. The closing 70 is the first byte of the pattern.
    EXPECT_EQ(chunks[0].substr(0, 24), " 00 00 00 00 00 78 00 70");
    EXPECT_EQ(chunks[1].substr(0, 21), " 00 00 00 78 00 78 00");
    EXPECT_EQ(chunks[2].substr(0, 21), " 00 00 00 f0 00 3c 00");
}

// 'K' prints the learned message: three values from a fresh hub; after a 60-value pattern went
// out (two chunks), the first 56 of its values on seven lines.
TEST_F(SensorHub, LearnedMessageOfThreeAndSixtyValues) {
    pattern("60", irPattern(60));  // 124 bytes
    // The first chunk of 120 bytes holds the 4-byte header and 58 values, of which the console
    // prints the full rows of eight: 7 * 8 = 56, that is 100 to 155.
    std::vector<int> values56;
    for (int i = 0; i < 56; ++i) {
        values56.push_back(100 + i);
    }
    // The first 'K' has to come before 'I', because sending a pattern replaces what the hub has
    // learned. No file is written for pattern 99, so the last step covers the failed open.
    const std::vector<Step> steps = {
        {"K\n", learnedText(10, 3, {9000, 4500, 560})},
        {"t\n", ""},
        {"I\n", "Input IR pattern ID (decimal number): "},
        {"60\n",
         "\n\r\t\tfile name ='../../../../irblast/irdata/IRdata60.bin'\n\r"
         "readSize=124\n\r" +
             chunkText(0, 120) + pendingText(120, 8192) + "\nIR Transmit send len: 120\n" +
             chunkText(120, 4)},
        {"t\n", ""},
        {"K\n", learnedText(120, 60, values56)},
        {"I\n", "Input IR pattern ID (decimal number): "},
        {"99\n",
         "\n\r\t\tfile name ='../../../../irblast/irdata/IRdata99.bin'\n\r"
         "Unable to open file ../../../../irblast/irdata/IRdata99.bin \n\r"},
    };
    const SessionResult r = run("0", steps);
    EXPECT_EQ(r.output, r.expected);
}

// Over SPI: the WHO_AM_I probe, the scan refused, a flush whose sample the capture thread reads
// as a frame of its own.
TEST_F(SensorHub, ConsoleOverSpi) {
    std::string sample = sampleText(14, 0);
    // Key '5' runs before capture is switched on, so no sample follows its batch. Unlike over I2C,
    // no pending-data line precedes the sample here.
    const std::vector<Step> steps = {
        {"r\n", "WHOAMI response:0x5a\r\n"},
        {"s\n", "Option not supported for SPI\r\n"},
        {"5\n", batchText(4, 20000, 60000, 0)},
        {"t\n", ""},
        {"B\n", "Enter Flush param:  SensId (<CR> for default): "},
        {"\n",
         "**DEBUG**  count = 0, parsing input 0\n\r"
         "Sending 'SPI_SH_SENSOR_BATCH_SET_FLUSH', id=14\r\n"
         "\nLen:8 \n" +
             sample + "\r\n"},
        {"t\n", ""},
    };
    const SessionResult r = run("1", steps);
    EXPECT_EQ(r.output, r.expected);
    // The probe shows up as command 00, whereas over I2C it leaves no command entry. The refused
    // scan sends nothing.
    const std::vector<std::string> expected = {
        " 00",
        " 20 04 ff",
        " 24 04 00 00 00 00 20 4e 00 00 60 ea 00 00",
        " 25 0e",
    };
    EXPECT_EQ(logLines(log_, "cmd spi"), expected);
}

}  // namespace
}  // namespace e2e

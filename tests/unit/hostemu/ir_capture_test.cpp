// IR blaster commands, the capture thread's fetch of announced data for each pending-data
// type, and the two together: a pattern sent in chunks on the hub's transmit requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "capture_thread.h"
#include "ir_blaster.h"
#include "sensor_console.h"
#include "test_support.h"

namespace {

using namespace hostemu_test;
using fake::FakeBridge;

// Runs the test from four folders below a temporary root, where the pattern path points.
class PatternFolder {
  public:
    // The pattern path climbs four folders with "../../../../", so from w/x/y/z it lands on
    // irblast/irdata directly under the root. old_ is declared before root_ and is filled in
    // before the working directory changes.
    PatternFolder() : old_(std::filesystem::current_path()) {
        std::filesystem::create_directories(root_.path("irblast/irdata"));
        std::filesystem::create_directories(root_.path("w/x/y/z"));
        std::filesystem::current_path(root_.path("w/x/y/z"));
    }
    // Leaving the folder here comes before root_ is destroyed, since members go after the
    // destructor body. The temporary tree is therefore no longer the working directory when its
    // owner goes away.
    ~PatternFolder() { std::filesystem::current_path(old_); }
    void write(const std::string& id, const Bytes& content) {
        root_.write("irblast/irdata/IRdata" + id + ".bin", content);
    }

  private:
    std::filesystem::path old_;
    TempDir root_;
};

class IrCaptureTest : public ::testing::Test {
  protected:
    // The bridge is one shared instance, so calls and expectations from an earlier test must be
    // cleared before the next one queues its own.
    void SetUp() override { FakeBridge::instance().reset(); }
    // Every test in the fixture ends with this check, so a test body that only queues expectations
    // still fails if the bridge has a problem to report.
    void TearDown() override { EXPECT_EQ(problemReport(), ""); }
    FakeBridge& bridge = FakeBridge::instance();
};

// Builds the 128-byte message for one chunk: an 8-byte header, then at most 120 pattern bytes,
// with the rest left zero. A larger size would write past msg, and offset + size must stay within
// the pattern.
Bytes irChunk(const Bytes& pattern, size_t offset, size_t size) {
    Bytes msg(128, 0);
    msg[0] = 0x50;
    // The offset goes low byte first: 240 becomes F0 00, and 300 would become 2C 01. The size fits
    // in one byte because a chunk holds no more than 120.
    msg[4] = static_cast<uint8_t>(offset);
    msg[5] = static_cast<uint8_t>(offset >> 8);
    msg[6] = static_cast<uint8_t>(size);
    for (size_t i = 0; i < size; ++i) {
        msg[8 + i] = pattern[offset + i];
    }
    return msg;
}

// The console text for one chunk. TxSize counts the 8 header bytes too, so the 60-byte tail of a
// 300-byte pattern prints 68, although the message built by irChunk is 128 bytes long.
std::string chunkLines(size_t offset, size_t size) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "Sending 'QVTSH_IR_BLASTER_TX', cmd=80, offset= %zu, size=%zu, TxSize = %zu\r\n"
                  "IR Tx sent!\r\n",
                  offset, size, size + 8);
    return buf;
}

const std::string kPrompt = "Input IR pattern ID (decimal number): ";
std::string fileLine(const std::string& id) {
    return "\n\r\t\tfile name ='../../../../irblast/irdata/IRdata" + id + ".bin'\n\r";
}

TEST_F(IrCaptureTest, PatternGoesOutInChunksOf120) {
    PatternFolder folder;
    const Bytes p = pattern(300, 0x3C);
    folder.write("7", p);
    // The leading newline stands for the line end left over after the menu letter, as in "I\n7\n"
    // typed at the real console. The ID is read from the line after it.
    Rig rig(BUS_I2C, "\n7\n");
    IrBlaster ir(rig.env);
    // 300 bytes split into 120 + 120 + 60. loadAndSend sends the first chunk itself, and each
    // sendIrChunk call sends the next one.
    bridge.expect(fake::unanswered(irChunk(p, 0, 120)));
    bridge.expect(fake::unanswered(irChunk(p, 120, 120)));
    bridge.expect(fake::unanswered(irChunk(p, 240, 60)));
    EXPECT_EQ(ir.loadAndSend(), 0);
    EXPECT_EQ(ir.sendIrChunk(), 128);
    // The last chunk carries only 60 pattern bytes, yet the result is still 128, the size of the
    // whole message. Only a call with nothing left returns 0.
    EXPECT_EQ(ir.sendIrChunk(), 128);
    EXPECT_EQ(ir.sendIrChunk(), 0);
    EXPECT_EQ(rig.out.text(), kPrompt + fileLine("7") + "readSize=300\n\r" + chunkLines(0, 120) +
                                  chunkLines(120, 120) + chunkLines(240, 60) +
                                  "IR TX: no data to send.\n");
}

TEST_F(IrCaptureTest, EmptyPatternSendsNothing) {
    PatternFolder folder;
    folder.write("12", {});
    Rig rig(BUS_I2C, "\n12\n");
    IrBlaster ir(rig.env);
    // Loading goes straight on to the first send, so an empty file loads with readSize=0 and then
    // reports that there is nothing to send, without touching the bridge.
    EXPECT_EQ(ir.loadAndSend(), 0);
    EXPECT_EQ(rig.out.text(), kPrompt + fileLine("12") + "readSize=0\n\rIR TX: no data to send.\n");
    EXPECT_TRUE(bridge.calls().empty());
}

TEST_F(IrCaptureTest, BadPatternIdsOpenNothingAndKeepTheLoadedPattern) {
    PatternFolder folder;
    const Bytes p = pattern(200, 1);
    folder.write("1", p);
    // 65536 is one more than a 16-bit size can hold. The file exists, but it is reported with the
    // same "Unable to open file" text as a missing one.
    folder.write("2", pattern(65536, 2));  // beyond the 16-bit size
    struct Case {
        const char* typed;
        std::string name;  // as formed from what was typed
    };
    const Case cases[] = {
        {"7a", "7a"},
        {"", ""},
        {"../x", "../x"},
        {" 7", " 7"},
        {"1234567890", "123456789"},  // at most 9 characters are taken
        {"99", "99"},                 // digits, but no such file
        {"2", "2"},
    };
    // This input serves two loads by the same blaster: ID 1 before the loop, and the missing ID 99
    // after it.
    Rig rig(BUS_I2C, "\n1\n\n99\n");
    IrBlaster ir(rig.env);
    // Only the first chunk of pattern 1 is queued here. None of the cases below has an exchange of
    // its own, because a rejected ID must not lead to a transmission.
    bridge.expect(fake::unanswered(irChunk(p, 0, 120)));
    ir.loadAndSend();
    for (const Case& c : cases) {
        rig.out.clear();
        std::istringstream typed(std::string("\n") + c.typed + "\n");
        ConsoleInput in(typed);
        HostEnv env{rig.transport, in, rig.out, rig.clock};
        // Each case gets a blaster with its own input, so ir stays at offset 120 of its pattern
        // until the failed load after the loop.
        IrBlaster other(env);
        EXPECT_EQ(other.loadAndSend(), 0) << c.typed;
        const std::string name = "../../../../irblast/irdata/IRdata" + c.name + ".bin";
        EXPECT_EQ(rig.out.text(),
                  kPrompt + fileLine(c.name) + "Unable to open file " + name + " \n\r")
            << c.typed;
    }
    // A failed load keeps the pattern loaded before it.
    EXPECT_EQ(ir.loadAndSend(), 0);
    rig.out.clear();
    // The send position survives the failed load as well as the data: the next chunk starts at 120
    // and carries the remaining 200 - 120 = 80 bytes.
    bridge.expect(fake::unanswered(irChunk(p, 120, 80)));
    EXPECT_EQ(ir.sendIrChunk(), 128);
    EXPECT_EQ(rig.out.text(), chunkLines(120, 80));
}

TEST_F(IrCaptureTest, AFailedChunkStillCountsAsSent) {
    PatternFolder folder;
    const Bytes p = pattern(250, 5);
    folder.write("3", p);
    Rig rig(BUS_I2C, "\n3\n");
    IrBlaster ir(rig.env);
    fake::Step failing = fake::unanswered(irChunk(p, 0, 120));
    // The write of chunk 0 fails, but the position still moves on to 120. The next call therefore
    // sends bytes 120 to 239 and does not repeat the lost chunk.
    failing.writeResult = QVTBRIDGE_ERR_FAIL;
    bridge.expect(failing);
    bridge.expect(fake::unanswered(irChunk(p, 120, 120)));
    ir.loadAndSend();
    EXPECT_EQ(ir.sendIrChunk(), 128);
}

TEST_F(IrCaptureTest, LearnStartAndLearnedDataDump) {
    // Builds a full 128-byte answer: 4 bytes starting with the command, four 16-bit fields
    // (offset, size, frequency, count), then 58 values of 2 bytes, which make up the size of 116.
    // The count is independent of the values present, so a test can announce more than the message
    // holds.
    auto learned = [](uint16_t count) {
        Bytes r = concat({{0x53, 0, 0, 0}, le16(4), le16(116), le16(38000), le16(count)});
        for (uint16_t i = 0; i < 58; ++i) {
            const Bytes v = le16(i * 100 + 1);
            r.insert(r.end(), v.begin(), v.end());
        }
        return r;
    };
    {
        Rig rig(BUS_I2C);
        IrBlaster ir(rig.env);
        bridge.expect(fake::unanswered({0x52}));
        bridge.expect(fake::exchange({0x53}, learned(3)));
        EXPECT_GT(ir.learnStart(), 0);
        // 129 matches the one command byte written plus the 128 bytes read, as the trace below
        // shows.
        EXPECT_EQ(ir.learnRead(), 129);
        EXPECT_EQ(rig.out.text(),
                  "IR learn data: cmd=83, offset=4, size=116\n\r"
                  "IRmsg.freq = 38000, IRmsg.count = 3\n\r"
                  "data = 00001 00101 00201 \n\r");
        EXPECT_EQ(trace(bridge.calls()), "I2C:w1r0o1@18 I2C:w1r128o1@18");
    }
    bridge.reset();
    {
        // 60 values announced: 56 shown, on 7 lines.
        Rig rig(BUS_I2C);
        IrBlaster ir(rig.env);
        // The answer announces 60 values but has room for 58, and the dump stops at 56, which is 7
        // full lines of 8.
        bridge.expect(fake::exchange({0x53}, learned(60)));
        ir.learnRead();
        std::string values;
        for (int i = 0; i < 56; ++i) {
            char buf[16];
            // Every eighth value ends its line. The dump then adds a closing line end of its own,
            // so a full last line is followed by an empty one, while the three values of the block
            // above share their line with it.
            std::snprintf(buf, sizeof buf, i % 8 == 7 ? "%05d\n\r" : "%05d ", i * 100 + 1);
            values += (i % 8 == 0 ? "data = " : "") + std::string(buf);
        }
        EXPECT_EQ(rig.out.text(),
                  "IR learn data: cmd=83, offset=4, size=116\n\r"
                  "IRmsg.freq = 38000, IRmsg.count = 60\n\r" +
                      values + "\n\r");
    }
    bridge.reset();
    {
        // A failed exchange prints the zeroed buffer.
        Rig rig(BUS_I2C);
        IrBlaster ir(rig.env);
        fake::Step s = fake::unanswered({0x53});
        // The write fails, so nothing arrives. learnRead returns a negative result but still
        // prints its report, which shows cmd=0 in place of 83.
        s.writeResult = QVTBRIDGE_ERR_TIMEOUT;
        bridge.expect(s);
        EXPECT_EQ(ir.learnRead(), -32);
        EXPECT_EQ(
            rig.out.text(),
            "IR learn data: cmd=0, offset=0, size=0\n\rIRmsg.freq = 0, IRmsg.count = 0\n\r\n\r");
    }
}

// Expected hex dump of one chunk. A newline follows each full line and "\r\n" always closes the
// dump, so 128 bytes at 16 per line give 8 lines and then an empty one, while 5 bytes give a
// single line.
std::string bytesLines(const Bytes& b, size_t perLine) {
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
        if ((i + 1) % perLine == 0) {
            s += "\n";
        }
    }
    return s + "\r\n";
}

// The type is printed in place, not shifted down: the length word 0x4005 has length 5 and type
// 0x4000, printed as 16384. The TX and RX values in the text are those two type constants, for
// comparison.
std::string lengthLine(int length, int type) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "\nIR datalength = 0x%x, readType=%d, TX= 8192, RX=16384\n",
                  length, type);
    return buf;
}

TEST_F(IrCaptureTest, FetchOverI2cReadsEachPendingDataType) {
    const Bytes five = {1, 2, 3, 4, 5};
    const Bytes big = pattern(300, 0x10);
    struct Case {
        const char* name;
        std::vector<fake::Step> steps;
        std::string output;
    };
    // The failed chunk is filled with 0xEE so that its bytes would stand out if they were printed
    // in spite of the error.
    fake::Step failedChunk = fake::exchange({0x04}, Bytes(128, 0xEE));
    failedChunk.readResult = QVTBRIDGE_ERR_FAIL;
    // The failed read still delivers a plausible length of 5. The expected output is empty, so the
    // result code has to be checked before the length is used.
    fake::Step failedLength = fake::exchange({0x03}, {5, 0});
    failedLength.readResult = QVTBRIDGE_ERR_FAIL;
    // Length words arrive low byte first, with the type in the high bits: 0x2010 is a transmit
    // request for 16 bytes, and 0x6003 is another type that is read like sensor data. IR receive
    // sends 0x53 first and does not print that answer. 300 bytes are read as 128 + 128 + 44, and a
    // failed middle chunk loses only its own lines. A zero length reads no data at all.
    const Case cases[] = {
        {"sensor data",
         {fake::exchange({0x03}, {0x05, 0x00}), fake::exchange({0x04}, five)},
         lengthLine(5, 0) + "\nLen:5 \n" + bytesLines(five, 16)},
        {"IR receive",
         {fake::exchange({0x03}, {0x05, 0x40}), fake::exchange({0x53}, {9, 9}),
          fake::exchange({0x04}, five)},
         lengthLine(5, 16384) + "\nIR Receive read len: 5\n" + bytesLines(five, 16)},
        {"IR transmit, nothing loaded",
         {fake::exchange({0x03}, {0x10, 0x20})},
         lengthLine(16, 8192) + "\nIR Transmit send len: 16\nIR TX: no data to send.\n"},
        {"other type",
         {fake::exchange({0x03}, {0x03, 0x60}), fake::exchange({0x04}, {7, 8, 9})},
         lengthLine(3, 24576) + "\nLen:3 \n" + bytesLines({7, 8, 9}, 16)},
        {"300 bytes, middle chunk fails",
         {fake::exchange({0x03}, {0x2C, 0x01}),
          fake::exchange({0x04}, Bytes(big.begin(), big.begin() + 128)), failedChunk,
          fake::exchange({0x04}, Bytes(big.begin() + 256, big.end()))},
         lengthLine(300, 0) + "\nLen:300 \n" +
             bytesLines(Bytes(big.begin(), big.begin() + 128), 16) +
             bytesLines(Bytes(big.begin() + 256, big.end()), 16)},
        {"empty", {fake::exchange({0x03}, {0x00, 0x00})}, lengthLine(0, 0) + "\nLen:0 \n"},
        {"length read fails", {failedLength}, ""},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C);
        IrBlaster ir(rig.env);
        bridge.expect(fake::announce());
        bridge.expect(c.steps);
        fetchPendingData(rig.transport, rig.out, ir);
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        // Checked inside the loop as well as in TearDown, because the next round resets the bridge
        // and the case name would be lost.
        EXPECT_EQ(problemReport(), "") << c.name;
    }
}

TEST_F(IrCaptureTest, FetchOverSpiReadsHeaderAndPayloadWithoutACommand) {
    const Bytes data = pattern(20, 0x61);
    {
        Rig rig(BUS_SPI);
        IrBlaster ir(rig.env);
        // The first transfer is a 4-byte header whose third byte gives the payload length, 20. The
        // second transfer reads exactly that many bytes.
        bridge.expect(fake::announce({{0, 0, 20, 0}, data}));
        fetchPendingData(rig.transport, rig.out, ir);
        // Over SPI the dump has 15 bytes per line instead of 16, and no "IR datalength" line comes
        // before it.
        EXPECT_EQ(rig.out.text(), "\nLen:20 \n" + bytesLines(data, 15));
        EXPECT_EQ(trace(bridge.calls(), true),
                  "SPI4[00 00 00 00] SPI20[" + hex(Bytes(20, 0)) + "]");
    }
    bridge.reset();
    {
        Rig rig(BUS_SPI);
        IrBlaster ir(rig.env);
        fake::Step s = fake::announce({{0, 0, 20, 0}});
        // With the header read failing, its length must not be used: no payload is queued, and
        // nothing may be printed.
        s.readResult = QVTBRIDGE_ERR_FAIL;
        bridge.expect(s);
        fetchPendingData(rig.transport, rig.out, ir);
        EXPECT_EQ(rig.out.text(), "");
    }
}

TEST_F(IrCaptureTest, FirstChunkOverSpiWaitsForTheCaptureThreadToTakeAnnouncedData) {
    PatternFolder folder;
    const Bytes p = pattern(50, 0x27);
    folder.write("4", p);
    const Bytes data = {0xD1, 0xD2, 0xD3};
    // The announced data is queued ahead of the chunk, so the chunk can go out only after the
    // capture thread has read the 3 bytes.
    bridge.expect(fake::announce({{0, 0, 3, 0}, data}, "data announced before the chunk"));
    bridge.expect(fake::spiHubExchange(irChunk(p, 0, 50), {0}, "first chunk"));
    Rig rig(BUS_SPI, "\n4\n");
    rig.clock.frozen = true;  // the capture thread takes the data well within the time-out
    IrBlaster ir(rig.env);
    // Declared last, so it is destroyed first, while the transport, output and blaster it refers
    // to still exist.
    CaptureThread capture(rig.transport, rig.out, ir);
    // The chunk waits for the line to go idle; the capture thread must be able to take the
    // bus meanwhile and read what the hub announced.
    std::thread console([&] { ir.loadAndSend(); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ten sleeps on the fake clock show that the console thread is already waiting for the line.
    // Only then is capture enabled, which makes the two threads really overlap. The real-time
    // limit keeps a broken wait from hanging the test here.
    while (rig.clock.sleeps < 10 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.ctx.captureEnable.set();
    if (!bridge.waitUntilPlayed(std::chrono::seconds(10))) {
        // Both threads are stuck on the bus: nothing can be joined.
        std::fprintf(stderr, "IR chunk and capture thread deadlocked: %s\n%s\n",
                     problemReport().c_str(), trace(bridge.calls()).substr(0, 3000).c_str());
        // Joining a stuck thread would hang the whole run, so the process ends after printing the
        // bridge state.
        std::abort();
    }
    console.join();
    rig.ctx.captureEnable.reset();
    // The order of the text proves the interleaving: "Sending" comes first, the captured bytes
    // appear during the wait, and "IR Tx sent!" follows once the line is free.
    EXPECT_EQ(rig.out.text(), kPrompt + fileLine("4") + "readSize=50\n\r" +
                                  "Sending 'QVTSH_IR_BLASTER_TX', cmd=80, offset= 0, size=50, "
                                  "TxSize = 58\r\n\nLen:3 \nD1 D2 D3 \r\nIR Tx sent!\r\n");
}

// The console on a feed the test fills while it runs, in a thread of its own.
class RunningConsole {
  public:
    explicit RunningConsole(int bus) : rig(bus) {
        // The buffer must be swapped before the thread starts reading. The cast selects the
        // std::istream form of rdbuf that takes a buffer.
        static_cast<std::istream&>(rig.input).rdbuf(&feed);
        thread = std::thread([this] { runSensorConsole(rig.env, rig.fw); });
    }
    ~RunningConsole() { finish(); }
    // Closing the feed ends the console's input so that the join can return. The joinable check
    // allows a second call: tests call this before comparing the output, and the destructor covers
    // a test that leaves early through ASSERT.
    void finish() {
        feed.close();
        if (thread.joinable()) {
            thread.join();
        }
    }
    Rig rig;
    FeedBuf feed;
    // Started in the constructor body, once rig and feed exist, and joined by the destructor
    // before either is destroyed.
    std::thread thread;
};

// Waits, up to a generous limit, until the console has printed `text`.
bool waitForOutput(const CapturedOutput& out, const std::string& text) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.text().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(IrCaptureTest, CaptureThreadFetchesOnlyWhileCaptureIsOn) {
    RunningConsole console(BUS_I2C);
    bridge.expect(fake::announce({}, "data ready"));
    bridge.expect(fake::exchange({0x03}, {0x03, 0x00}));
    bridge.expect(fake::exchange({0x04}, {0x0A, 0x0B, 0x0C}));
    // Capture is off at start: the line is low, yet nothing is fetched.
    console.feed.push("Z");
    // "Z" is no command, so its message serves as a marker that the console is up and handling
    // input. Only after that does an empty request list mean that capture was really off.
    ASSERT_TRUE(waitForOutput(console.rig.out, "Command not recognized.\n\r"));
    EXPECT_TRUE(bridge.requests().empty());
    // The same key turns capture on here and off again below.
    console.feed.push("t");
    EXPECT_TRUE(bridge.waitUntilPlayed(std::chrono::seconds(10)));
    console.feed.push("t");
    console.finish();
    EXPECT_EQ(console.rig.out.text(),
              "Command not recognized.\n\r" + lengthLine(3, 0) + "\nLen:3 \n0A 0B 0C \r\n");
}

TEST_F(IrCaptureTest, PatternOf300BytesAnswersTheHubsTransmitRequests) {
    PatternFolder folder;
    const Bytes p = pattern(300, 0x55);
    folder.write("7", p);
    RunningConsole console(BUS_I2C);
    bridge.expect(fake::unanswered(irChunk(p, 0, 120), "first chunk"));
    // The offsets are those the blaster has reached when each request arrives. The third request
    // finds all 300 bytes sent, so it is fetched but no chunk follows.
    for (size_t offset : {120u, 240u, 300u}) {
        bridge.expect(fake::announce({}, "transmit request"));
        // 0x2078 is a transmit request for 120 bytes. The console prints that figure each time,
        // even when only 60 bytes or none are left.
        bridge.expect(fake::exchange({0x03}, {0x78, 0x20}));
        if (offset < 300) {
            bridge.expect(
                fake::unanswered(irChunk(p, offset, std::min<size_t>(120, 300 - offset))));
        }
    }
    // "I" starts the load, "7" is the pattern ID, and "t" turns capture on only after the first
    // chunk has been sent.
    console.feed.push("I\n7\nt");
    EXPECT_TRUE(bridge.waitUntilPlayed(std::chrono::seconds(10)));
    console.feed.push("t");
    console.finish();
    const std::string request = lengthLine(120, 8192) + "\nIR Transmit send len: 120\n";
    EXPECT_EQ(console.rig.out.text(), kPrompt + fileLine("7") + "readSize=300\n\r" +
                                          chunkLines(0, 120) + request + chunkLines(120, 120) +
                                          request + chunkLines(240, 60) + request +
                                          "IR TX: no data to send.\n");
}

}  // namespace

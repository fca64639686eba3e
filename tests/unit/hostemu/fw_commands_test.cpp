// Single commands of the firmware-update menu: the request each key sends, what it prints for
// a good answer, a failed status and a time-out, and how bad input is refused.
#include <gtest/gtest.h>

#include <random>

#include "fw_commands.h"
#include "sl_crc32.h"
#include "fw_update_menu.h"
#include "test_support.h"

namespace {

using namespace hostemu_test;
using fake::FakeBridge;

// Resets the singleton bridge before each test and requires an empty problem report afterwards, so
// a step that was scripted but not played fails the test. TearDown sees only what has happened
// since the last reset. A loop that calls reset() for its next case drops the earlier problems,
// which is why loops over cases check problemReport() in their body.
class FwCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { FakeBridge::instance().reset(); }
    void TearDown() override { EXPECT_EQ(problemReport(), ""); }
    FakeBridge& bridge = FakeBridge::instance();
};

// result is what the handler returns: the reply length when an answer arrived (4, 6 or 8 here,
// even if its status reports a failure), -32 after a time-out, and 0 when the input was refused
// before sending.
struct CmdCase {
    const char* name;
    FwHandler handler;
    const char* input;  // the key, then what the user types
    Bytes request;      // empty: nothing may be sent
    Bytes reply;        // empty with a request: the boot loader does not answer
    const char* output;
    int result;
};

// A numbered command is four bytes: code, 0, then the number with its low byte first. The printed
// response word is the start of the reply read as a little-endian word, so 55 A9 04 00 appears as
// 0x4a955. A failed status changes the second word but not the result, which stays 8.
TEST_F(FwCommandsTest, EachCommandSendsItsRequestAndPrintsTheResponse) {
    // Values to check when adding rows: page 65537 is 0x10001, so its low 16 bits give page 1.
    // Bulk erase packs start and end into one byte each, so 300 (0x12C) goes out as 0x2C. An
    // address fills four bytes from offset 4, so 8192 (0x2000) becomes 00 20 00 00. Numbers are
    // decimal, hence the refusal of 0x2000. After a time-out some commands still print their
    // zeroed response, while reset and the two boot commands print the time-out alone.
    const CmdCase cases[] = {
        {"erase page",
         fwErasePage,
         "3\n12\n",
         {0xA9, 0, 12, 0},
         statusReply(0xA9, 0),
         "Erase page number: Resp: 0x4a955 0x00000000\r\n",
         8},
        {"erase page failed",
         fwErasePage,
         "3\n3\n",
         {0xA9, 0, 3, 0},
         statusReply(0xA9, 7),
         "Erase page number: Resp: 0x4a955 0x00000007\r\n",
         8},
        {"erase page low 16 bits",
         fwErasePage,
         "3\n65537\n",
         {0xA9, 0, 1, 0},
         statusReply(0xA9, 0),
         "Erase page number: Resp: 0x4a955 0x00000000\r\n",
         8},
        {"erase page time-out",
         fwErasePage,
         "3\n12\n",
         {0xA9, 0, 12, 0},
         {},
         "Erase page number: Timeout!\r\nResp: 0x0 0x00000000\r\n",
         -32},
        {"erase sector",
         fwEraseSector,
         "6\n9\n",
         {0xA8, 0, 9, 0},
         statusReply(0xA8, 0),
         "Erase sector number: Resp: 0x4a855 0x00000000\r\n",
         8},
        {"erase sector 0",
         fwEraseSector,
         "6 0\n",
         {0xA8, 0, 0, 0},
         statusReply(0xA8, 7),
         "Erase sector number: Resp: 0x4a855 0x00000007\r\n",
         8},
        {"who am i", fwWhoAmI, "7", {0xA0}, {0x55, 0xA0, 0, 0}, "res 0x55 0xa0 0x0 0x0 \r\n", 4},
        {"who am i time-out",
         fwWhoAmI,
         "7",
         {0xA0},
         {},
         "Timeout!\r\nres 0x0 0x0 0x0 0x0 \r\n",
         -32},
        {"version",
         fwGetVersion,
         "8",
         {0xA1},
         {0x55, 0xA1, 2, 0, 0, 3},
         "res 0x55 0xa1 0x2 0x0 0x0 0x3 \r\n",
         6},
        {"reset", fwReset, "9", {0xA2}, {0x55, 0xA2, 0, 0}, "!!! resp: 0x0000a255 !!!\r\n", 4},
        {"reset time-out", fwReset, "9", {0xA2}, {}, "Timeout!\r\n", -32},
        {"check image",
         fwCheckImage,
         "a",
         {0xA4},
         statusReply(0xA4, 0),
         "resp 0x0004a455 crc: 0x00000000 \r\n",
         8},
        {"check image mismatch",
         fwCheckImage,
         "a",
         {0xA4},
         statusReply(0xA4, 0x1234ABCD),
         "resp 0x0004a455 crc: 0x1234abcd \r\n",
         8},
        {"check image time-out",
         fwCheckImage,
         "a",
         {0xA4},
         {},
         "Timeout!\r\nresp 0x00000000 crc: 0x00000000 \r\n",
         -32},
        {"boot",
         fwBoot,
         "b",
         {0xA3},
         statusReply(0xA3, 0x00010001),
         "!!! resp[0]: 0x0004a355 !!!\r\n!!! resp[1]: 0x00010001 !!!\r\n",
         8},
        {"boot time-out", fwBoot, "b", {0xA3}, {}, "Timeout!\r\n", -32},
        {"bulk erase",
         fwBulkErase,
         "k\n3\n300\n",
         {0xAE, 0, 3, 0x2C},
         statusReply(0xAE, 0),
         "Erase start sector number: Erase end sector number: Resp: 0x4ae55 0x00000000\r\n",
         8},
        {"boot from",
         fwBootFrom,
         "l\n8192\n",
         {0xA3, 0, 0, 0, 0x00, 0x20, 0, 0},
         {0x55, 0xA3, 0, 0},
         "Enter the address to boot from:  !!! resp: 0x0000a355 !!!\r\n",
         4},
        {"boot from time-out",
         fwBootFrom,
         "l\n8192\n",
         {0xA3, 0, 0, 0, 0x00, 0x20, 0, 0},
         {},
         "Enter the address to boot from:  Timeout!\r\n",
         -32},
        {"check at",
         fwCheckImageAt,
         "m\n20480\n",
         {0xA4, 0, 0, 0, 0x00, 0x50, 0, 0},
         statusReply(0xA4, 5),
         "Enter the address to boot from:  resp 0x0004a455 crc: 0x00000005 \r\n",
         8},
        {"disable secure",
         fwDisableSecure,
         "q",
         {0xAF},
         {0x55, 0xAF, 0, 0},
         "res 0x55 0xaf 0x0 0x0 \r\n",
         4},
        // Bad input: nothing is sent and the result is 0.
        {"page not a number", fwErasePage, "3\nabc\n", {}, {}, "Erase page number: ", 0},
        {"block trailing junk", fwReadBlock, "d\n16x\n", {}, {}, "Block number: ", 0},
        {"sector at end of input", fwEraseSector, "6", {}, {}, "Erase sector number: ", 0},
        {"bulk second missing",
         fwBulkErase,
         "k\n3\nz\n",
         {},
         {},
         "Erase start sector number: Erase end sector number: ",
         0},
        {"address not a number",
         fwBootFrom,
         "l\n0x2000\n",
         {},
         {},
         "Enter the address to boot from:  ",
         0},
    };
    for (const CmdCase& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        if (!c.request.empty()) {
            // An empty reply cannot be scripted as a normal exchange here: it stands for a target
            // that leaves the line high, and that silence is what leads the handler to its
            // time-out.
            bridge.expect(c.reply.empty() ? fake::unanswered(c.request)
                                          : fake::exchange(c.request, c.reply));
        }
        EXPECT_EQ(runFwKey(rig, c.handler), c.result) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_EQ(problemReport(), "") << c.name;
        if (c.request.empty()) {
            EXPECT_TRUE(bridge.requests().empty()) << c.name;
        }
    }
}

// The expected bytes come from a default-constructed std::minstd_rand, reduced to the low byte of
// each draw. Its first draw is 48271 (0xBC8F), so the first byte sent must be 0x8F. One Rig serves
// all sixteen presses, so the draws continue a single sequence; a new Rig per press would not test
// that.
TEST_F(FwCommandsTest, RandomCommandDrawsTheSameNonCoreBytesOnEveryRun) {
    // The generator is never seeded; a byte of the served range 0xA0-0xAB is drawn again.
    std::minstd_rand reference;
    // Sixteen presses reach past the 13th draw of the sequence, a served code (0xAB).
    Rig rig(BUS_I2C, std::string(16, 'c'));
    std::vector<uint8_t> expected;
    // Counts accepted bytes, not draws. A rejected draw is replaced by the next one, so sixteen
    // requests use up more than sixteen draws, and the handler has to skip the same values to stay
    // in step.
    while (expected.size() < 16) {
        const auto b = static_cast<uint8_t>(reference());
        if (b < 0xA0 || b > 0xAB) {
            expected.push_back(b);
        }
    }
    // The whole sequence is scripted before the first press. The fake compares requests in order,
    // so a single extra or missing draw in the handler shows up as a mismatch.
    for (uint8_t b : expected) {
        bridge.expect(fake::exchange({b}, {0x55, b, 0, 0}));
    }
    std::string output;
    for (uint8_t b : expected) {
        EXPECT_EQ(runFwKey(rig, fwRandomCommand), 4);
        char line[64];
        std::snprintf(line, sizeof line, "!!! resp: 0x0000%02x55 !!!\r\n", b);
        output += line;
    }
    EXPECT_EQ(rig.out.text(), output);
    for (uint8_t b : expected) {
        EXPECT_FALSE(b >= 0xA0 && b <= 0xAB);
    }
}

// Builds the expected dump text from the raw reply, independently of the handler. The reply is
// laid out as 4 header bytes, n data bytes and a 4-byte CRC, so resp must hold n + 8 bytes;
// nothing here checks that. For n = 64 the data gives 16 words on 4 lines, and the CRC is the word
// at offset 68.
std::string dumpText(const Bytes& resp, size_t n, bool crcError) {
    char buf[96];
    std::string s;
    // Assembles a little-endian word. The top byte is widened to uint32_t before the shift because
    // a uint8_t is promoted to int, where a value of 0x80 or more shifted by 24 would reach the
    // sign bit.
    auto word = [&](size_t off) {
        return static_cast<uint32_t>(resp[off] | resp[off + 1] << 8 | resp[off + 2] << 16 |
                                     static_cast<uint32_t>(resp[off + 3]) << 24);
    };
    std::snprintf(buf, sizeof buf, "Resp: 0x%x \r\n", word(0));
    s += buf;
    // The CRC covers the header as well as the data, 4 + n bytes. This text carries no line break
    // of its own; the break that follows it comes from the first data word below.
    if (crcError) {
        std::snprintf(buf, sizeof buf, "CRC error: Received:0x%08x expected:0x%08x", word(4 + n),
                      crc32Compute(resp.data(), 4 + n));
        s += buf;
    }
    for (size_t i = 0; i < n / 4; ++i) {
        // The break goes in front of every fourth word, beginning with word 0, so the data starts
        // on a new line and the last row is closed by the CRC line.
        if (i % 4 == 0) {
            s += "\r\n";
        }
        std::snprintf(buf, sizeof buf, "0x%08x ", word(4 + 4 * i));
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "\r\nCRC32: 0x%08x \r\n", word(4 + n));
    s += buf;
    return s;
}

// A bad CRC adds a message but does not change the result: the handler still returns the n + 8
// bytes it received, 72 for a page and 520 for a block. Code that relies on the return value alone
// therefore can't tell a corrupt read from a good one.
TEST_F(FwCommandsTest, DataDumpsShowWordsAndFlagABadCrcWithoutFailing) {
    // corrupt does two jobs: it spoils the CRC of the scripted reply and makes the expected text
    // contain the CRC error. timeout comes last with a default so that ordinary rows can leave it
    // out.
    struct DumpCase {
        const char* name;
        FwHandler handler;
        const char* input;
        Bytes request;
        uint8_t cmd;
        size_t n;
        const char* prompt;
        bool corrupt;
        bool timeout = false;
    };
    // A sub-block number counts pieces of the given size from the start of flash. For size 256,
    // number 3 starts at byte 768, which is block 1, piece 1; the second request byte is 0xC0 | 1
    // << 1 = 0xC2. For size 32, number 17 is block 1, piece 1 and gives 0x02. For size 128, number
    // 2 is block 0, piece 2 and gives 0x84.
    const DumpCase cases[] = {
        // A time-out dumps the packet as it stands (zeros), whose CRC does not match.
        {"page time-out",
         fwReadPage,
         "4\n1\n",
         {0xAB, 0, 1, 0},
         0xAB,
         64,
         "Page number: Timeout!\r\n",
         true,
         true},
        {"block time-out",
         fwReadBlock,
         "d\n1\n",
         {0xA7, 0, 1, 0},
         0xA7,
         512,
         "Block number: Timeout!\r\n",
         true,
         true},
        {"page", fwReadPage, "4\n130\n", {0xAB, 0, 130, 0}, 0xAB, 64, "Page number: ", false},
        {"page bad crc",
         fwReadPage,
         "4\n130\n",
         {0xAB, 0, 130, 0},
         0xAB,
         64,
         "Page number: ",
         true},
        {"block", fwReadBlock, "d\n16\n", {0xA7, 0, 16, 0}, 0xA7, 512, "Block number: ", false},
        {"block bad crc",
         fwReadBlock,
         "d\n16\n",
         {0xA7, 0, 16, 0},
         0xA7,
         512,
         "Block number: ",
         true},
        {"sub-block 256 #3",
         fwReadSubBlock,
         "n\n256\n3\n",
         {0xAD, 0xC2, 1, 0},
         0xAD,
         256,
         "Sub Block size: Sub Block number: ",
         false},
        {"sub-block 32 #17",
         fwReadSubBlock,
         "n\n32\n17\n",
         {0xAD, 0x02, 1, 0},
         0xAD,
         32,
         "Sub Block size: Sub Block number: ",
         false},
        {"sub-block 128 #2",
         fwReadSubBlock,
         "n\n128 2\n",
         {0xAD, 0x84, 0, 0},
         0xAD,
         128,
         "Sub Block size: Sub Block number: ",
         true},
    };
    for (const DumpCase& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI, c.input);
        // For a time-out resp is never served to the host; it models the zeroed packet that the
        // handler dumps, with the same n + 8 size as a real reply so that dumpText() can read it.
        const Bytes resp =
            c.timeout ? Bytes(c.n + 8, 0) : dataReply(c.cmd, pattern(c.n, 0x31), c.corrupt);
        bridge.expect(c.timeout ? fake::unanswered(c.request) : fake::exchange(c.request, resp));
        EXPECT_EQ(runFwKey(rig, c.handler), c.timeout ? -32 : static_cast<int>(c.n + 8)) << c.name;
        EXPECT_EQ(rig.out.text(), std::string(c.prompt) + dumpText(resp, c.n, c.corrupt)) << c.name;
        EXPECT_EQ(problemReport(), "") << c.name;
    }
}

// Both numbers are validated before any bus activity. A negative sub-block number gets the same
// message as a bad size, whereas input that ends before the number leaves just the prompts. The
// result is 0 in each case.
TEST_F(FwCommandsTest, SubBlockInputIsCheckedBeforeAnythingIsSent) {
    const char* refusedSize = "subBlockSize should be 32, 64, 128 or 256 \r\n";
    struct Case {
        FwHandler handler;
        const char* input;
        std::string output;
    };
    const Case cases[] = {
        {fwReadSubBlock, "n\n48\n", std::string("Sub Block size: ") + refusedSize},
        {fwReadSubBlock, "n\nabc\n", std::string("Sub Block size: ") + refusedSize},
        {fwWriteSubBlock, "o\n512\n", std::string("Sub Block size: ") + refusedSize},
        {fwReadSubBlock, "n\n64\n-1\n",
         std::string("Sub Block size: Sub Block number: ") + refusedSize},
        {fwWriteSubBlock, "o\n32\n-5\n",
         std::string("Sub Block size: Sub Block number: ") + refusedSize},
        {fwReadSubBlock, "n\n64\n", "Sub Block size: Sub Block number: "},  // end of input
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        EXPECT_EQ(runFwKey(rig, c.handler), 0) << c.input;
        EXPECT_EQ(rig.out.text(), c.output) << c.input;
        // Checks calls() and not requests(), which is stricter: a look at the IRQ line would count
        // as a failure here even if nothing was written.
        EXPECT_TRUE(bridge.calls().empty()) << c.input;
    }
}

// The three writes share one Rig and so one packet buffer, and their order matters. Each request
// is built from what the previous one left in the data area, so swapping them or giving each its
// own Rig would change the expected bytes.
TEST_F(FwCommandsTest, WritesSendTheDataAreaOfThePacket) {
    Rig rig(BUS_I2C, "5\n130\ne\n17\no\n64\n9\n");
    const Bytes data = pattern(512, 0x40);
    std::copy(data.begin(), data.end(), rig.fw.data());
    // Page write: data bytes 0-63, CRC over bytes 0-67, 72 bytes.
    const Bytes pageReq =
        withCrc(concat({{0xAA, 0, 130, 0}, Bytes(data.begin(), data.begin() + 64)}));
    bridge.expect(fake::exchange(pageReq, statusReply(0xAA, 0)));
    EXPECT_EQ(runFwKey(rig, fwWritePage), 8);
    // Block write: the page write's CRC now sits at data offset 64, as the packet holds it.
    Bytes blockData = data;
    // Bytes 68 to 71 of the page request are its CRC, stored straight after the 64 data bytes.
    // Behind the 4-byte header that is data offset 64, so the block write sends these four bytes
    // in place of the pattern.
    std::copy(pageReq.begin() + 68, pageReq.end(), blockData.begin() + 64);
    const Bytes blockReq = withCrc(concat({{0xA6, 0, 17, 0}, blockData}));
    bridge.expect(fake::exchange(blockReq, statusReply(0xA6, 0x00010001)));
    EXPECT_EQ(runFwKey(rig, fwWriteBlock), 8);
    // Sub-block write of size 64, number 9: block 1, data bytes 64 to 127.
    const Bytes subReq =
        withCrc(concat({{0xAC, 0, 1, 0}, Bytes(blockData.begin() + 64, blockData.begin() + 128)}));
    // Size 64 has 8 pieces per block, so number 9 is block 1, piece 1. The data is taken from the
    // same offset inside the packet as the piece has inside its block, here 64, which means this
    // request starts with the old page CRC.
    bridge.expect(fake::exchange(subReq, statusReply(0xAC, 0)));
    EXPECT_EQ(runFwKey(rig, fwWriteSubBlock), 8);
    EXPECT_EQ(rig.out.text(),
              "Page number: Resp: 0x4aa55 0x00000000\r\n"
              "Block number: Resp: 0x4a655 0x00010001\r\n"
              "Sub Block size: Sub Block number: Resp: 0x4ac55 0x00000000\r\n");
}

// The block number is computed in full and cut to 16 bits afterwards, while the piece inside the
// block comes from the uncut number. 0x7A11F is sent as 0xA11F, bytes 1F A1; 0x20000 is sent as
// block 0, with piece 1 giving the sub-block byte 0x02.
TEST_F(FwCommandsTest, LargeSubBlockNumbersSendTheLow16BitsOfTheirBlock) {
    const Bytes data = pattern(512, 0x21);
    struct Case {
        FwHandler handler;
        const char* input;
        Bytes request;
        Bytes reply;
    };
    // 256 x 999999: block 499999 (0x7A11F), second half of the block.
    const Bytes writeReq =
        withCrc(concat({{0xAC, 0, 0x1F, 0xA1}, Bytes(data.begin() + 256, data.end())}));
    // 32 x 2097153: block 0x20000, sub-block 1.
    const Bytes readReply = dataReply(0xAD, pattern(32, 3));
    const Case cases[] = {
        {fwWriteSubBlock, "o\n256\n999999\n", writeReq, statusReply(0xAC, 0)},
        {fwReadSubBlock, "n\n32\n2097153\n", {0xAD, 0x02, 0x00, 0x00}, readReply},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        std::copy(data.begin(), data.end(), rig.fw.data());
        bridge.expect(fake::exchange(c.request, c.reply));
        // Just a positive result is required because the two replies differ in length: 8 bytes for
        // the write status, 40 for the 32-byte read. The bytes sent are checked through the
        // problem report.
        EXPECT_GT(runFwKey(rig, c.handler), 0) << c.input;
        EXPECT_EQ(problemReport(), "") << c.input;
    }
}

// Covers the two bad outcomes of a write. Status 7 is a complete 8-byte reply, so the handler
// returns 8 and the failure is visible in the printed word alone; a time-out returns -32 and
// prints a zeroed response after the message.
TEST_F(FwCommandsTest, WriteCommandsPrintAFailedStatusAndATimeOut) {
    struct Case {
        const char* name;
        FwHandler handler;
        const char* input;
        Bytes request;  // built from the packet's data area, all zeros here
        bool timeout;
        const char* output;
        int result;
    };
    const Bytes zeros64(64, 0);
    const Bytes zeros512(512, 0);
    const Case cases[] = {
        {"page", fwWritePage, "5\n100\n", withCrc(concat({{0xAA, 0, 100, 0}, zeros64})), false,
         "Page number: Resp: 0x4aa55 0x00000007\r\n", 8},
        {"page time-out", fwWritePage, "5\n100\n", withCrc(concat({{0xAA, 0, 100, 0}, zeros64})),
         true, "Page number: Timeout!\r\nResp: 0x0 0x00000000\r\n", -32},
        {"block", fwWriteBlock, "e\n3\n", withCrc(concat({{0xA6, 0, 3, 0}, zeros512})), false,
         "Block number: Resp: 0x4a655 0x00000007\r\n", 8},
        {"block time-out", fwWriteBlock, "e\n3\n", withCrc(concat({{0xA6, 0, 3, 0}, zeros512})),
         true, "Block number: Timeout!\r\nResp: 0x0 0x00000000\r\n", -32},
        {"sub-block", fwWriteSubBlock, "o\n32\n2\n",
         withCrc(concat({{0xAC, 0, 0, 0}, Bytes(32, 0)})), false,
         "Sub Block size: Sub Block number: Resp: 0x4ac55 0x00000007\r\n", 8},
        {"sub-block time-out", fwWriteSubBlock, "o\n32\n2\n",
         withCrc(concat({{0xAC, 0, 0, 0}, Bytes(32, 0)})), true,
         "Sub Block size: Sub Block number: Timeout!\r\nResp: 0x0 0x00000000\r\n", -32},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI, c.input);
        // The reply repeats the command code in its second byte, so the code is taken from the
        // request and the status reply fits the row without a further column.
        const uint8_t code = c.request[0];
        bridge.expect(c.timeout ? fake::unanswered(c.request)
                                : fake::exchange(c.request, statusReply(code, 7)));
        EXPECT_EQ(runFwKey(rig, c.handler), c.result) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_EQ(problemReport(), "") << c.name;
    }
}

// The read leaves its 512 data bytes in the packet, and the following write sends that same area
// with a new header and CRC. Clearing the packet between commands would break this way of copying
// a block. The menu returns 8, the length of the write's reply.
TEST_F(FwCommandsTest, WriteAfterReadCopiesABlock) {
    // Through the menu: read block 16 with 'd', write it to block 17 with 'e'.
    Rig rig(BUS_SPI, "0\nd\n16\ne\n17\nx");
    const Bytes block = pattern(512, 0x77);
    bridge.expect(fake::exchange({0xA7, 0, 16, 0}, dataReply(0xA7, block)));
    bridge.expect(fake::exchange(withCrc(concat({{0xA6, 0, 17, 0}, block})), statusReply(0xA6, 0)));
    EXPECT_EQ(runFwUpdateMenu(rig.env, rig.fw), 8);
}

// The request is 72 bytes: 4 of header, 64 of key and 4 of CRC. The 8-byte reply is printed as two
// rows of four bytes, the second row being the status.
TEST_F(FwCommandsTest, EnableSecureSendsTheKeyFileOfExactly64Bytes) {
    TempDir dir;
    const Bytes key = pattern(64, 0x11);
    dir.write("key.bin", key);
    dir.write("short.bin", pattern(63, 1));
    dir.write("long.bin", pattern(65, 1));
    {
        Rig rig(BUS_I2C, "p\n" + dir.str("key.bin") + "\n");
        bridge.expect(
            fake::exchange(withCrc(concat({{0xAE, 0, 0, 0}, key})), statusReply(0xAE, 0)));
        EXPECT_EQ(runFwKey(rig, fwEnableSecure), 8);
        EXPECT_EQ(rig.out.text(),
                  "Input key file name: res 0x55 0xae 0x4 0x0 \r\nres 0x0 0x0 0x0 0x0 \r\n");
    }
    struct Case {
        std::string name;
        int result;
        std::string output;
    };
    // The two kinds of refusal return different values: a file of 63 or 65 bytes gives -1, while a
    // name that can't be opened gives 0. Neither may cause a bridge call.
    const Case cases[] = {
        {dir.str("short.bin"), -1, "Input key file name:    Incompatible file size!\n"},
        {dir.str("long.bin"), -1, "Input key file name:    Incompatible file size!\n"},
        {dir.str("missing.bin"), 0,
         "Input key file name: Unable to open file " + dir.str("missing.bin") + " \n\r"},
        {dir.str(""), 0, "Input key file name: Unable to open file " + dir.str("") + " \n\r"},
        {"", 0, "Input key file name: Unable to open file  \n\r"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, "p\n" + c.name + "\n");
        EXPECT_EQ(runFwKey(rig, fwEnableSecure), c.result) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_TRUE(bridge.calls().empty()) << c.name;
    }
}

// The probe repeats the same 8-byte record until a reply arrives, and the missed attempts print
// nothing. The third row also shows that text after the key on the same line is dropped: the board
// number is taken from the next line.
TEST_F(FwCommandsTest, ProbeSendsTheBoardPinSetupUntilTheLoaderAnswers) {
    struct Case {
        int bus;
        const char* input;
        Bytes record;
    };
    const Case cases[] = {
        {BUS_SPI, "0\n1\n", {0xA5, 0x04, 0x1E, 0x24, 0x0C, 0x0E, 0x23, 0xBA}},
        {BUS_I2C, "0\n0\n", {0xA5, 0x03, 0x13, 0x0D, 0x0C, 0x0E, 0x23, 0x99}},
        {BUS_SPI, "0 typed ahead\n2\n", {0xA5, 0x05, 0x04, 0x28, 0x0C, 0x25, 0x23, 0x00}},
    };
    // Taken by value because the last record byte is rewritten with the XOR of the first seven.
    // For the third row that is A5^05^04^28^0C^25^23 = 0x86, which replaces the 0x00 in the table;
    // in the first two rows the result equals the listed 0xBA and 0x99.
    for (Case c : cases) {
        bridge.reset();
        uint8_t sum = 0;
        for (size_t i = 0; i < 7; ++i) {
            sum ^= c.record[i];
        }
        c.record[7] = sum;
        Rig rig(c.bus, c.input);
        // The loader misses the first two probes.
        bridge.expect(fake::unanswered(c.record, "missed 1"));
        bridge.expect(fake::unanswered(c.record, "missed 2"));
        bridge.expect(fake::exchange(c.record, {0x55, 0xA5, 0, 0}));
        EXPECT_EQ(runFwKey(rig, fwProbe), 4) << c.input;
        EXPECT_EQ(rig.out.text(),
                  "Enter Board ID [0 - Orbix_LQFP, 1 - Orbix_WLCSP, 2 - Customer]: \r\n"
                  "res 0x55 0xa5 0x0 0x0 \r\n");
        // Three probes were sent, two missed and one answered, and the fake clock counted three
        // sleeps.
        EXPECT_EQ(rig.clock.sleeps, 3);
        EXPECT_EQ(problemReport(), "") << c.input;
    }
}

// An unknown number, an empty line and a line that starts with a letter are refused alike: a
// message, result 0 and no bridge call.
TEST_F(FwCommandsTest, ProbeRefusesABadBoardAndStopsOnADeadBridge) {
    for (const char* input : {"0\n7\n", "0\n\n", "0\nx1\n"}) {
        bridge.reset();
        Rig rig(BUS_I2C, input);
        EXPECT_EQ(runFwKey(rig, fwProbe), 0) << input;
        EXPECT_EQ(rig.out.text(),
                  "Enter Board ID [0 - Orbix_LQFP, 1 - Orbix_WLCSP, 2 - Customer]: \r\n"
                  "Invalid input!\r\n");
        EXPECT_TRUE(bridge.calls().empty());
    }
    // A refused send ends the loop and the line is read once more; a board that is gone ends
    // the probe at the failed send.
    const struct {
        int32_t dead;
        const char* trace;
    } deadCases[] = {{QVTBRIDGE_ERR_NODEV, "R:H I2C:w8r0o1@18"},
                     {QVTBRIDGE_ERR_FAIL, "R:H I2C:w8r0o1@18 R:H*2"}};
    for (const auto& c : deadCases) {
        bridge.reset();
        Rig rig(BUS_I2C, "0\n0\n");
        fake::Step s = fake::unanswered({0xA5, 0x03, 0x13, 0x0D, 0x0C, 0x0E, 0x23, 0x99});
        s.writeResult = c.dead;
        bridge.expect(s);
        EXPECT_EQ(runFwKey(rig, fwProbe), c.dead);
        EXPECT_EQ(trace(bridge.calls()), c.trace);
    }
}

// A target that never answers the probe (a silent SPI target takes every write) ends it after
// the exchange time-out with the time-out message; a failed port read ends it at once, and
// nothing that did not arrive is printed.
TEST_F(FwCommandsTest, ProbeEndsAtTheTimeOutOrAFailedRead) {
    const Bytes record = {0xA5, 0x04, 0x13, 0x0D, 0x0C, 0x0E, 0x23, 0x9E};
    const std::string prompt =
        "Enter Board ID [0 - Orbix_LQFP, 1 - Orbix_WLCSP, 2 - Customer]: \r\n";
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, uint32_t>> gpio;
        int32_t result;
        std::string output;
    };
    // Scripted readings are used before the target model. H lets the probe go out with the line
    // high, then E makes the next reading fail while the handler waits for an answer. With an
    // empty list the model keeps the line high for good.
    const auto H = std::make_pair(1, fake::GPIO_LINE_HIGH);
    const auto E = std::make_pair(QVTBRIDGE_ERR_NODEV, 0u);
    const Case cases[] = {
        {"silent target", {}, -32, prompt + "Timeout!\r\n"},
        {"gone while waiting", {H, E}, QVTBRIDGE_ERR_NODEV, prompt + "err -17 \n"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI, "0\n0\n");
        // Each port reading moves the fake clock on by 10 ms, so the time-out is reached without
        // real waiting; the check on clock.ms below bounds the wait in this simulated time.
        rig.clock.msPerReading = 10;
        bridge.scriptGpio(c.gpio);
        // The number of probes before the time-out is not fixed by this test, so far more are
        // scripted than it should need. That is why the loop ends with a reset: the unused steps
        // would otherwise be reported as not played.
        for (int i = 0; i < 400; ++i) {
            bridge.expect(fake::unanswered(record));
        }
        EXPECT_EQ(runFwKey(rig, fwProbe), c.result) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_GE(bridge.requests().size(), 1u) << c.name;
        EXPECT_LE(rig.clock.ms, 3000) << c.name;
        bridge.reset();  // the probes that were not needed stay in the script
    }
}

// With the board gone, no command prints a response it did not get; the loss is reported once
// on the error stream.
TEST_F(FwCommandsTest, CommandsPrintNoResponseFromABoardThatIsGone) {
    struct Case {
        FwHandler handler;
        const char* input;
        const char* output;  // the prompts only
    };
    const Case cases[] = {
        {fwErasePage, "3\n12\n", "Erase page number: "},
        {fwReadPage, "4\n1\n", "Page number: "},
        {fwWritePage, "5\n1\n", "Page number: "},
        {fwEraseSector, "6\n1\n", "Erase sector number: "},
        {fwWhoAmI, "7", ""},
        {fwGetVersion, "8", ""},
        {fwReset, "9", ""},
        {fwCheckImage, "a", ""},
        {fwBoot, "b", ""},
        {fwRandomCommand, "c", ""},
        {fwReadBlock, "d\n16\n", "Block number: "},
        {fwWriteBlock, "e\n16\n", "Block number: "},
        {fwBulkErase, "k\n1\n2\n", "Erase start sector number: Erase end sector number: "},
        {fwBootFrom, "l\n8192\n", "Enter the address to boot from:  "},
        {fwCheckImageAt, "m\n8192\n", "Enter the address to boot from:  "},
        {fwReadSubBlock, "n\n64\n1\n", "Sub Block size: Sub Block number: "},
        {fwWriteSubBlock, "o\n64\n1\n", "Sub Block size: Sub Block number: "},
        {fwDisableSecure, "q", ""},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        // This setting fails every transfer and leaves the script untouched, so no step is
        // expected here; a scripted one would stay unplayed and fail TearDown.
        bridge.setTransferFailure(QVTBRIDGE_ERR_NODEV);
        EXPECT_EQ(runFwKey(rig, c.handler), QVTBRIDGE_ERR_NODEV) << c.input;
        EXPECT_EQ(rig.out.text(), c.output) << c.input;
        // A failed write has to end the exchange. Reading the IRQ line afterwards would mean that
        // the handler waits for an answer to a request that never got out.
        EXPECT_EQ(trace(bridge.calls()).find("R:"), std::string::npos)
            << c.input << ": the exchange goes on after the failed write";
        const std::string err = rig.out.errors();
        // The first and the last occurrence must be at the same position, so the message is there
        // exactly once.
        EXPECT_NE(err.find("does not answer"), std::string::npos) << c.input;
        EXPECT_EQ(err.find("does not answer"), err.rfind("does not answer")) << c.input;
    }
}

// 'f' makes the line an output and then clears it, 'g' turns it back into an input, and 'h' writes
// the single byte 0x30. Mask 4 in the direction calls is bit 2, the same bit as pin 2 in the clear
// call and the one that differs between GPIO_LINE_HIGH and GPIO_LINE_LOW.
TEST_F(FwCommandsTest, LineAndEntryKeysDriveTheBridgeDirectly) {
    Rig rig(BUS_I2C, "fgh");
    bridge.expect(fake::unanswered({0x30}));
    EXPECT_EQ(runFwKey(rig, fwIrqLineLow), 0);
    EXPECT_EQ(runFwKey(rig, fwIrqLineInput), 0);
    EXPECT_GT(runFwKey(rig, fwEntryRequest), 0);
    EXPECT_EQ(trace(bridge.calls()), "OUT1:4 CLR1.2 IN1:4 I2C:w1r0o1@18");
    EXPECT_EQ(rig.clock.sleeps, 1);
    EXPECT_EQ(rig.out.text(), "");
    // With the board gone, 'f' stops at its first call.
    bridge.reset();
    Rig gone(BUS_I2C, "f");
    // With the direction call failing, the clear must not follow, so the trace stops after OUT1:4.
    // The result is still 0, as in the good case, so it does not reveal the failure.
    bridge.setGpioCallFailure(QVTBRIDGE_ERR_NODEV);
    EXPECT_EQ(runFwKey(gone, fwIrqLineLow), 0);
    EXPECT_EQ(trace(bridge.calls()), "OUT1:4");
}

}  // namespace

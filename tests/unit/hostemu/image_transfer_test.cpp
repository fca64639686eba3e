// Image flows: upload by blocks and sub-blocks, read-back by blocks and sub-blocks, with files
// in a temporary directory and a boot loader answering from a simulated flash.
#include <gtest/gtest.h>

#include "image_transfer.h"
#include "test_support.h"

namespace {

using namespace hostemu_test;
using fake::FakeBridge;

// Adds a temporary directory to the usual reset and problem check. GoogleTest builds a new fixture
// object for each test, so files written to dir are not shared between tests, but they do persist
// over the cases inside one test.
class ImageTransferTest : public ::testing::Test {
  protected:
    void SetUp() override { FakeBridge::instance().reset(); }
    void TearDown() override { EXPECT_EQ(problemReport(), ""); }
    FakeBridge& bridge = FakeBridge::instance();
    TempDir dir;
};

// Returns exactly n bytes and fills whatever lies past the end of b with zeros, which is the
// padding the uploads are expected to send. For a 1300-byte image, slice(image, 1024, 512) gives
// the last 276 bytes and 236 zeros.
Bytes slice(const Bytes& b, size_t from, size_t n) {
    Bytes out(n, 0);
    for (size_t i = 0; i < n && from + i < b.size(); ++i) {
        out[i] = b[from + i];
    }
    return out;
}

// data512 has to be a full 512-byte block, already padded; the length is not checked here. With 4
// header bytes and the CRC the request is 520 bytes long.
Bytes writeBlockRequest(int block, const Bytes& data512) {
    return withCrc(concat({{0xA6, 0}, le16(block), data512}));
}

// Carries the block number but no position inside the block: the second byte stays 0. Pieces of
// one block differ in their data and CRC alone, so the order of the scripted steps is what places
// them.
Bytes writeSubBlockRequest(int block, const Bytes& data) {
    return withCrc(concat({{0xAC, 0}, le16(block), data}));
}

// Content of flash block b; the first block of an image carries the header marker and crc_len.
Bytes flashBlock(int b, bool header, uint32_t crcLen) {
    // The seed depends on the block number (80 for block 16, 85 for block 17), so a block read
    // from the wrong place or stored out of order changes the file contents. Without a header
    // crcLen is ignored and the pattern stays whole.
    Bytes d = pattern(512, static_cast<uint8_t>(b * 5));
    if (header) {
        const Bytes marker = le32(0xFEEDA5A5);
        const Bytes len = le32(crcLen);
        std::copy(marker.begin(), marker.end(), d.begin() + 0x100);
        std::copy(len.begin(), len.end(), d.begin() + 0x10C);
    }
    return d;
}

// corrupt spoils the reply's CRC while the tests still compare the file with the unchanged
// content, so it can show whether a block was stored before or without a check.
fake::Step readBlockStep(int b, const Bytes& content, bool corrupt = false) {
    return fake::exchange(concat({{0xA7, 0}, le16(b)}), dataReply(0xA7, content, corrupt),
                          "read block " + std::to_string(b));
}

// A read of block b that the bridge refuses (not a time-out): the flow skips the block.
fake::Step refusedReadBlockStep(int b, const Bytes& content) {
    // The request is accepted and the reply announced as usual; it is the read transfer that
    // returns an error in place of its byte count. That sets it apart from an unanswered step,
    // where the line never falls and the flow ends with a time-out.
    fake::Step step = readBlockStep(b, content);
    step.readResult = QVTBRIDGE_ERR_FAIL;
    return step;
}

// Sub-block reads of block b at size s, answered from content, up to the one with a bad CRC.
std::vector<fake::Step> readSubBlockSteps(int b, const Bytes& content, int s, uint8_t code,
                                          int corruptSub = -1) {
    // Scripts up to 512 / s reads. The second request byte joins the size code with the piece
    // index shifted left by one: with code 0x80, piece 2 gives 0x84. code has to match s, which is
    // not checked. With corruptSub = 2 three steps are returned, the last with a bad CRC; -1
    // matches no piece and yields the full block.
    std::vector<fake::Step> steps;
    for (int k = 0; k < 512 / s; ++k) {
        const Bytes req = concat({{0xAD, static_cast<uint8_t>((k << 1) | code)}, le16(b)});
        steps.push_back(fake::exchange(
            req, dataReply(0xAD, slice(content, static_cast<size_t>(k * s), s), k == corruptSub)));
        if (k == corruptSub) {
            break;  // the flow stops at a bad CRC
        }
    }
    return steps;
}

// 8192 / 512 = 16 gives the first block. 1300 bytes split into 512, 512 and 276, so the third
// request is filled up with zeros. The result is 8, the length of the last status reply.
TEST_F(ImageTransferTest, UploadByBlocksSendsPaddedBlocksFromTheBaseBlock) {
    // 1300 bytes at 8192: blocks 16, 17, 18, the last padded with 236 zero bytes.
    const Bytes image = pattern(1300, 9);
    dir.write("fw.bin", image);
    Rig rig(BUS_SPI, "1\n" + dir.str("fw.bin") + "\n");
    rig.fw.appStartAddress = 8192;
    for (int n = 0; n < 3; ++n) {
        bridge.expect(fake::exchange(writeBlockRequest(16 + n, slice(image, n * 512u, 512)),
                                     statusReply(0xA6, 0)));
    }
    EXPECT_EQ(runFwKey(rig, fwUploadBlocks), 8);
    EXPECT_EQ(rig.out.text(), "Input file name: done!\r\n");
    // Looks at the padding in the recorded request itself: it starts behind the 4-byte header and
    // the 276 bytes that are left of the image.
    EXPECT_EQ(slice(bridge.requests()[2], 4 + 276, 236), Bytes(236, 0));
    // Each block waited for the line before its response was read.
    EXPECT_EQ(trace(bridge.calls()),
              "R:H CLR0.15 R:H SPI520 R:L SPI8 R:H CLR0.15 R:H SPI520 R:L SPI8 "
              "R:H CLR0.15 R:H SPI520 R:L SPI8");
}

// No data means no blocks: both uploads return 0 and make no bridge call, yet still print "done!".
// That word therefore does not prove that something was written.
TEST_F(ImageTransferTest, UploadOfAnEmptyFileSendsNothing) {
    dir.write("empty.bin", {});
    for (FwHandler h : {fwUploadBlocks, fwUploadSubBlocks}) {
        bridge.reset();
        const std::string size = h == fwUploadSubBlocks ? "64\n" : "";
        Rig rig(BUS_I2C,
                (h == fwUploadSubBlocks ? "i\n" : "1\n") + size + dir.str("empty.bin") + "\n");
        EXPECT_EQ(runFwKey(rig, h), 0);
        EXPECT_EQ(rig.out.text(), std::string(h == fwUploadSubBlocks ? "Sub Block size: " : "") +
                                      "Input file name: done!\r\n");
        EXPECT_TRUE(bridge.calls().empty());
    }
}

// The start address plus the file length may reach 0x80000 but not pass it. From 0x80000 - 1024,
// which is block 1022, 1024 bytes fill blocks 1022 and 1023 exactly, while one byte more is
// refused with -1 before the first request.
TEST_F(ImageTransferTest, UploadsAcceptFilesUpToTheAddressLimitOnly) {
    dir.write("fits.bin", pattern(1024, 1));
    dir.write("over.bin", pattern(1025, 1));
    struct Case {
        const char* key;
        const char* file;
        int requests;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {"1\n", "fits.bin", 2, 8, "Input file name: done!\r\n"},
        {"1\n", "over.bin", 0, -1, "Input file name:    Incompatible file size!\n"},
        {"i\n256\n", "fits.bin", 4, 8, "Sub Block size: Input file name: done!\r\n"},
        {"i\n256\n", "over.bin", 0, -1,
         "Sub Block size: Input file name:    Incompatible file size!\n"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, std::string(c.key) + dir.str(c.file) + "\n");
        rig.fw.appStartAddress = 0x80000 - 1024;
        const bool sub = c.key[0] == 'i';
        const Bytes image = pattern(1024, 1);
        for (int r = 0; r < c.requests; ++r) {
            // Two 256-byte pieces make one block, so the block number moves on after every second
            // request: r = 0 to 3 gives 1022, 1022, 1023, 1023. By blocks it moves on with each
            // request.
            const int block = 1022 + (sub ? r / 2 : r);
            const Bytes req = sub ? writeSubBlockRequest(block, slice(image, r * 256u, 256))
                                  : writeBlockRequest(block, slice(image, r * 512u, 512));
            bridge.expect(fake::exchange(req, statusReply(sub ? 0xAC : 0xA6, 0)));
        }
        EXPECT_EQ(runFwKey(rig, sub ? fwUploadSubBlocks : fwUploadBlocks), c.result) << c.file;
        EXPECT_EQ(rig.out.text(), c.output) << c.file;
        EXPECT_EQ(problemReport(), "") << c.file;
    }
}

// The image has three blocks and the second one fails. After a failed status the flow still
// returns 8, as the reply itself arrived in full, so the error shows in the text alone; a time-out
// returns -32. "done!" is printed in both cases.
TEST_F(ImageTransferTest, UploadStopsAtAFailedStatusOrATimeOut) {
    const Bytes image = pattern(1536, 4);
    dir.write("fw.bin", image);
    struct Case {
        bool timeout;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {false, 8,
         "Input file name: Error!! resp[0]:0x0004a655 resp[1]:0x00010001 2/\r\ndone!\r\n"},
        // The response buffer still holds the first block's answer.
        {true, -32,
         "Input file name: Timeout!\r\nError!! resp[0]:0x0004a655 resp[1]:0x00000000 "
         "2/\r\ndone!\r\n"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, "1\n" + dir.str("fw.bin") + "\n");
        rig.fw.appStartAddress = 8192;
        bridge.expect(
            fake::exchange(writeBlockRequest(16, slice(image, 0, 512)), statusReply(0xA6, 0)));
        const Bytes second = writeBlockRequest(17, slice(image, 512, 512));
        bridge.expect(c.timeout ? fake::unanswered(second)
                                : fake::exchange(second, statusReply(0xA6, 0x00010001)));
        EXPECT_EQ(runFwKey(rig, fwUploadBlocks), c.result);
        EXPECT_EQ(rig.out.text(), c.output);
        EXPECT_EQ(bridge.requests().size(), 2u);  // the third block is never sent
        EXPECT_EQ(problemReport(), "");
    }
}

// The file is opened before the bridge is used, so a name that doesn't exist ends either upload
// with result 0 and no bridge call.
TEST_F(ImageTransferTest, UploadOfAMissingFileTouchesNothing) {
    for (const char* key : {"1\n", "i\n32\n"}) {
        bridge.reset();
        Rig rig(BUS_I2C, std::string(key) + dir.str("nope.bin") + "\n");
        EXPECT_EQ(runFwKey(rig, key[0] == '1' ? fwUploadBlocks : fwUploadSubBlocks), 0);
        EXPECT_NE(rig.out.text().find("Unable to open file " + dir.str("nope.bin") + " \n\r"),
                  std::string::npos);
        EXPECT_TRUE(bridge.calls().empty());
    }
}

// The block count comes from the length in the first block's header. For 1024 it is 1 + 1024 / 512
// + 1 = 4, and for 511 it is 1 + 0 + 1 = 2. The division rounds down and one block is added
// regardless, so a length of 1024 reads as many blocks as 1025.
TEST_F(ImageTransferTest, ReadBackByBlocksFollowsTheImageHeader) {
    struct Case {
        uint32_t crcLen;
        int blocks;  // read from the base on
    };
    // crc_len / 512 + 1 blocks after the first.
    const Case cases[] = {{1024, 4}, {1025, 4}, {0, 2}, {511, 2}, {512, 3}};
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_SPI, "2\n" + dir.str("out.bin") + "\n");
        rig.fw.appStartAddress = 8192 + 100;  // truncated to block 16
        Bytes expected;
        // Just the first block carries the header, since the length is taken from there. The file
        // must be the blocks joined in reading order, with reply headers and CRCs left out.
        for (int i = 0; i < c.blocks; ++i) {
            const Bytes b = flashBlock(16 + i, i == 0, c.crcLen);
            bridge.expect(readBlockStep(16 + i, b));
            expected.insert(expected.end(), b.begin(), b.end());
        }
        EXPECT_EQ(runFwKey(rig, fwReadBackBlocks), 520) << c.crcLen;
        EXPECT_EQ(rig.out.text(), "Outputfile name: done!\r\n");
        EXPECT_EQ(dir.read("out.bin"), expected) << c.crcLen;
        EXPECT_EQ(problemReport(), "") << c.crcLen;
    }
}

// Without the marker the flow reads on to block 1023. Block 1022 is refused and leaves no gap, so
// the file holds three blocks and the data of 1023 directly follows that of 1021.
TEST_F(ImageTransferTest, ReadBackWithoutHeaderDumpsToTheLastBlock) {
    Rig rig(BUS_I2C, "2\n" + dir.str("dump.bin") + "\n");
    rig.fw.appStartAddress = 1020 * 512;
    Bytes expected;
    for (int b = 1020; b <= 1023; ++b) {
        const Bytes content = flashBlock(b, false, 0);
        if (b == 1022) {
            bridge.expect(refusedReadBlockStep(b, content));  // skipped
            continue;
        }
        // Dumped blocks are written without a CRC check.
        bridge.expect(readBlockStep(b, content, b == 1023));
        expected.insert(expected.end(), content.begin(), content.end());
    }
    EXPECT_EQ(runFwKey(rig, fwReadBackBlocks), 520);
    EXPECT_EQ(rig.out.text(),
              "Outputfile name: Image header missing!!\r\nDumping App flash to file !!\r\n"
              "done!\r\n");
    EXPECT_EQ(dir.read("dump.bin"), expected);
}

// A bad CRC ends the read-back with -1 and without "done!". What remains in the file depends on
// where it happened: a bad first block is already stored, a later bad block is not.
TEST_F(ImageTransferTest, ReadBackByBlocksStopsAtABadCrc) {
    // A length of 2048 announces five blocks after the first, 17 to 21, so in both parts the flow
    // stops because of the CRC and not because the image has ended.
    const Bytes first = flashBlock(16, true, 2048);
    {
        // The first block reaches the file before its CRC is checked.
        Rig rig(BUS_I2C, "2\n" + dir.str("a.bin") + "\n");
        rig.fw.appStartAddress = 8192;
        bridge.expect(readBlockStep(16, first, true));
        EXPECT_EQ(runFwKey(rig, fwReadBackBlocks), -1);
        EXPECT_EQ(rig.out.text(), "Outputfile name: CRC error\r\n");
        EXPECT_EQ(dir.read("a.bin"), first);
    }
    bridge.reset();
    {
        // Later blocks are checked first; a failed read is skipped.
        Rig rig(BUS_I2C, "2\n" + dir.str("b.bin") + "\n");
        rig.fw.appStartAddress = 8192;
        bridge.expect(readBlockStep(16, first));
        bridge.expect(refusedReadBlockStep(17, flashBlock(17, false, 0)));
        bridge.expect(readBlockStep(18, flashBlock(18, false, 0)));
        bridge.expect(readBlockStep(19, flashBlock(19, false, 0), true));
        EXPECT_EQ(runFwKey(rig, fwReadBackBlocks), -1);
        EXPECT_EQ(rig.out.text(), "Outputfile name: CRC error\r\n");
        // Block 17 was refused and block 19 failed its check, so 16 and 18 end up next to each
        // other in the file.
        EXPECT_EQ(dir.read("b.bin"), concat({first, flashBlock(18, false, 0)}));
    }
}

// A target that stops answering ends '2' at the first block that times out, in the image as in
// the dump, instead of a time-out for each of up to a thousand blocks.
TEST_F(ImageTransferTest, ReadBackByBlocksStopsAtTheFirstTimeOut) {
    struct Case {
        const char* name;
        bool header;
        std::string output;
    };
    const Case cases[] = {
        {"image", true, "Outputfile name: Timeout!\r\ndone!\r\n"},
        {"dump", false,
         "Outputfile name: Image header missing!!\r\nDumping App flash to file !!\r\n"
         "Timeout!\r\ndone!\r\n"},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, "2\n" + dir.str("t.bin") + "\n");
        rig.fw.appStartAddress = 1000 * 512;
        // Block 1000 is answered in both cases, with or without the marker, which chooses between
        // following an image and dumping. A length of 4096 would call for nine more blocks and the
        // dump for 23, so an early stop is visible either way.
        const Bytes first = flashBlock(1000, c.header, 4096);
        bridge.expect(readBlockStep(1000, first));
        // 0xE9 0x03 is block 1001, low byte first. It is the last step of the script, so a request
        // for block 1002 would be reported as unexpected.
        bridge.expect(fake::unanswered({0xA7, 0, 0xE9, 0x03}));
        EXPECT_EQ(runFwKey(rig, fwReadBackBlocks), -32) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_EQ(dir.read("t.bin"), first) << c.name;
        EXPECT_EQ(problemReport(), "") << c.name << ": nothing is sent after the time-out";
    }
}

// The start address is left as the Rig sets it, which leads to a request for block 0. With the
// first block missing there is no header to judge, so neither the header message nor a dump
// follows, and no data is stored.
TEST_F(ImageTransferTest, ReadBackEndsWhenTheFirstBlockCannotBeRead) {
    Rig rig(BUS_I2C, "2\n" + dir.str("c.bin") + "\n");
    bridge.expect(fake::unanswered({0xA7, 0, 0, 0}));
    EXPECT_EQ(runFwKey(rig, fwReadBackBlocks), -32);
    EXPECT_EQ(rig.out.text(), "Outputfile name: Timeout!\r\ndone!\r\n");
    EXPECT_EQ(dir.read("c.bin"), Bytes{});
}

// The directories in the path do not exist, so the output file can't be created. That must come to
// light before the first read, with result 0 and no bridge call.
TEST_F(ImageTransferTest, ReadBackToAnUncreatableFileTouchesNothing) {
    for (const char* key : {"2\n", "j\n64\n"}) {
        bridge.reset();
        const std::string name = dir.str("no/such/dir/out.bin");
        Rig rig(BUS_I2C, std::string(key) + name + "\n");
        EXPECT_EQ(runFwKey(rig, key[0] == '2' ? fwReadBackBlocks : fwReadBackSubBlocks), 0);
        EXPECT_NE(rig.out.text().find("Unable to open file " + name + " \n\r"), std::string::npos);
        EXPECT_TRUE(bridge.calls().empty());
    }
}

// The two flows follow different rules. Read-back takes 32, 64, 128 and 256. Upload also works
// with 4 and 512, as the next test shows, but refuses 12, which does not divide 512, as well as 0,
// negative sizes and 1024. None of the inputs holds a file name, and the missing file prompt shows
// that the flow stopped at the size.
TEST_F(ImageTransferTest, SubBlockSizesAreCheckedBeforeAnyFileIsOpened) {
    struct Case {
        FwHandler handler;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {fwUploadSubBlocks, "i\n12\n", "Sub Block size: Un-aligned subblock\r\n"},
        {fwUploadSubBlocks, "i\n3\n", "Sub Block size: Un-aligned subblock\r\n"},
        {fwUploadSubBlocks, "i\n0\n", "Sub Block size: Un-aligned subblock\r\n"},
        {fwUploadSubBlocks, "i\n-4\n", "Sub Block size: Un-aligned subblock\r\n"},
        {fwUploadSubBlocks, "i\n1024\n", "Sub Block size: Un-aligned subblock\r\n"},
        {fwUploadSubBlocks, "i\nabc\n", "Sub Block size: Un-aligned subblock\r\n"},
        {fwUploadSubBlocks, "i\n", "Sub Block size: "},
        {fwReadBackSubBlocks, "j\n48\n",
         "Sub Block size: subBlockSize should be 32, 64, 128 or 256 \r\n"},
        {fwReadBackSubBlocks, "j\n512\n",
         "Sub Block size: subBlockSize should be 32, 64, 128 or 256 \r\n"},
        {fwReadBackSubBlocks, "j\n", "Sub Block size: "},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        EXPECT_EQ(runFwKey(rig, c.handler), 0) << c.input;
        EXPECT_EQ(rig.out.text(), c.output) << c.input;
        EXPECT_TRUE(bridge.calls().empty()) << c.input;
    }
}

TEST_F(ImageTransferTest, UploadBySubBlocksFillsWholeBlocksInArrivalOrder) {
    struct Case {
        int size;
        size_t fileLength;
    };
    const Case cases[] = {{128, 600}, {512, 513}, {4, 4}, {64, 512}};
    for (const Case& c : cases) {
        bridge.reset();
        const Bytes image = pattern(c.fileLength, 0x21);
        dir.write("sub.bin", image);
        Rig rig(BUS_SPI, "i\n" + std::to_string(c.size) + "\n" + dir.str("sub.bin") + "\n");
        rig.fw.appStartAddress = 8192;
        // The upload covers whole blocks, so the file length is rounded up to a multiple of 512.
        // 600 bytes become 1024, sent as eight pieces of 128; 4 bytes become 512, sent as 128
        // pieces of 4. Pieces past the end of the file are zeros from slice().
        const size_t total = (c.fileLength + 511) / 512 * 512;
        for (size_t off = 0; off < total; off += c.size) {
            bridge.expect(fake::exchange(
                writeSubBlockRequest(16 + static_cast<int>(off / 512), slice(image, off, c.size)),
                statusReply(0xAC, 0)));
        }
        EXPECT_EQ(runFwKey(rig, fwUploadSubBlocks), 8) << c.size;
        EXPECT_EQ(rig.out.text(), "Sub Block size: Input file name: done!\r\n") << c.size;
        EXPECT_EQ(problemReport(), "") << c.size;
    }
}

// Two accepted pieces complete block 16, and the first piece of block 17 fails; the counters
// printed at that point are 1/1. The fourth piece is not scripted, so sending it would be
// reported. As with blocks, a failed status leaves the result at 8.
TEST_F(ImageTransferTest, UploadBySubBlocksReportsItsCountersAtAFailure) {
    const Bytes image = pattern(1024, 2);
    dir.write("sub.bin", image);
    Rig rig(BUS_I2C, "i\n256\n" + dir.str("sub.bin") + "\n");
    rig.fw.appStartAddress = 8192;
    bridge.expect(
        fake::exchange(writeSubBlockRequest(16, slice(image, 0, 256)), statusReply(0xAC, 0)));
    bridge.expect(
        fake::exchange(writeSubBlockRequest(16, slice(image, 256, 256)), statusReply(0xAC, 0)));
    bridge.expect(fake::exchange(writeSubBlockRequest(17, slice(image, 512, 256)),
                                 statusReply(0xAC, 0x00010001)));
    EXPECT_EQ(runFwKey(rig, fwUploadSubBlocks), 8);
    EXPECT_EQ(rig.out.text(),
              "Sub Block size: Input file name: Error!! resp[0]:0x0004ac55 resp[1]:0x00010001 "
              "1/1\r\ndone!\r\n");
}

// The length 600 gives 1 + 600 / 512 + 1 = 3 blocks, read as twelve pieces. The result 136 is the
// size of the last reply, 128 data bytes plus 8 for header and CRC.
TEST_F(ImageTransferTest, ReadBackBySubBlocksFollowsTheImageHeader) {
    // S = 128: sub-block bytes 0x80, 0x82, 0x84, 0x86 for every block; crc_len 600: 3 blocks.
    Rig rig(BUS_SPI, "j\n128\n" + dir.str("sub.bin") + "\n");
    rig.fw.appStartAddress = 8192;
    Bytes expected;
    for (int b = 16; b <= 18; ++b) {
        const Bytes content = flashBlock(b, b == 16, 600);
        bridge.expect(readSubBlockSteps(b, content, 128, 0x80));
        expected = concat({expected, content});
    }
    EXPECT_EQ(runFwKey(rig, fwReadBackSubBlocks), 136);
    EXPECT_EQ(rig.out.text(), "Sub Block size: Outputfile name: done!\r\n");
    EXPECT_EQ(dir.read("sub.bin"), expected);
    // Collects the second byte of each request to show that the piece index starts again at 0 with
    // every block and does not run on.
    std::vector<uint8_t> subBytes;
    for (const Bytes& r : bridge.requests()) {
        subBytes.push_back(r[1]);
    }
    EXPECT_EQ(subBytes, (std::vector<uint8_t>{0x80, 0x82, 0x84, 0x86, 0x80, 0x82, 0x84, 0x86, 0x80,
                                              0x82, 0x84, 0x86}));
}

TEST_F(ImageTransferTest, ReadBackBySubBlocksStopsAtABadCrcWithThePieceInTheFile) {
    const Bytes first = flashBlock(16, true, 2048);
    const Bytes second = flashBlock(17, false, 0);
    struct Case {
        bool inFirst;
        const char* output;
        size_t fileLength;
    };
    // The bad piece is number 2 of its block, so three pieces of that block are stored: 384 bytes,
    // or 512 + 384 when it lies in the second block. The message is longer there and names block
    // 0x11 (17) and the sub-block byte 0x84, which is 0x80 | 2 << 1.
    const Case cases[] = {
        {true, "Sub Block size: Outputfile name: CRC error\r\n", 3 * 128},
        {false, "Sub Block size: Outputfile name: CRC error block 0x00000011/ 0x00000084\r\n",
         512 + 3 * 128},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, "j\n128\n" + dir.str("bad.bin") + "\n");
        rig.fw.appStartAddress = 8192;
        // If the first block is to fail, its steps end with the bad piece and nothing else is
        // scripted. Otherwise its four pieces are played in full before those of block 17.
        bridge.expect(readSubBlockSteps(16, first, 128, 0x80, c.inFirst ? 2 : -1));
        if (!c.inFirst) {
            bridge.expect(readSubBlockSteps(17, second, 128, 0x80, 2));
        }
        EXPECT_EQ(runFwKey(rig, fwReadBackSubBlocks), -1);
        EXPECT_EQ(rig.out.text(), c.output);
        const Bytes file = dir.read("bad.bin");
        EXPECT_EQ(file.size(), c.fileLength);
        // Unlike a later block in the read by blocks, a piece is stored before its CRC is checked,
        // so the last 128 bytes of the file are the failing piece, bytes 256 to 383 of its block.
        EXPECT_EQ(slice(file, c.fileLength - 128, 128),
                  slice(c.inFirst ? first : second, 256, 128));  // the failing piece
        EXPECT_EQ(problemReport(), "");
    }
}

// Two dumps from block 1022. In the first a piece is refused: the dump goes on, and the file has
// 768 bytes where 1024 were asked for. The second shows that pieces are checked during a dump,
// which the dump by blocks does not do: a bad CRC ends it with -1.
TEST_F(ImageTransferTest, ReadBackBySubBlocksWithoutHeaderDumpsWithChecks) {
    {
        Rig rig(BUS_I2C, "j\n256\n" + dir.str("d.bin") + "\n");
        rig.fw.appStartAddress = 1022 * 512;
        const Bytes a = flashBlock(1022, false, 0);
        const Bytes b = flashBlock(1023, false, 0);
        bridge.expect(readSubBlockSteps(1022, a, 256, 0xC0));
        // A sub-block whose read fails is skipped; the file gets shorter.
        fake::Step refused =
            fake::exchange({0xAD, 0xC0, 0xFF, 0x03}, dataReply(0xAD, slice(b, 0, 256)));
        refused.readResult = QVTBRIDGE_ERR_FAIL;
        // The refused step is piece 0 of block 1023 (0xFF 0x03). Piece 1 is scripted after it and
        // must still be requested. Its reply gives the result, 256 + 8 = 264.
        bridge.expect(refused);
        bridge.expect(
            fake::exchange({0xAD, 0xC2, 0xFF, 0x03}, dataReply(0xAD, slice(b, 256, 256))));
        EXPECT_EQ(runFwKey(rig, fwReadBackSubBlocks), 264);
        EXPECT_EQ(rig.out.text(),
                  "Sub Block size: Outputfile name: Image header missing!!\r\n"
                  "Dumping App flash to file !!\r\ndone!\r\n");
        EXPECT_EQ(dir.read("d.bin"), concat({a, slice(b, 256, 256)}));
    }
    bridge.reset();
    {
        Rig rig(BUS_I2C, "j\n256\n" + dir.str("e.bin") + "\n");
        rig.fw.appStartAddress = 1022 * 512;
        bridge.expect(readSubBlockSteps(1022, flashBlock(1022, false, 0), 256, 0xC0));
        bridge.expect(readSubBlockSteps(1023, flashBlock(1023, false, 0), 256, 0xC0, 0));
        EXPECT_EQ(runFwKey(rig, fwReadBackSubBlocks), -1);
        EXPECT_EQ(rig.out.text(),
                  "Sub Block size: Outputfile name: Image header missing!!\r\n"
                  "Dumping App flash to file !!\r\nCRC error\r\n");
    }
}

}  // namespace

namespace {

// A target that stops answering ends 'j' at the first sub-block that times out, in the first
// block as in the dump: a dead target would otherwise cost a time-out for each of up to 16 128
// sub-blocks.
TEST_F(ImageTransferTest, ReadBackBySubBlocksStopsAtTheFirstTimeOut) {
    const Bytes first = flashBlock(1022, false, 0);
    struct Case {
        const char* name;
        int answeredInFirst;  // sub-blocks of block 1022 answered before the silence
        bool header;
        std::string output;
        size_t fileLength;
    };
    // The header marker sits at offset 0x100, in the second 256-byte piece. Silence after one
    // piece therefore comes before the header can be judged, and no message about it appears.
    // After two pieces the header is known to be missing and the dump has begun.
    const Case cases[] = {
        {"first block", 1, false, "Sub Block size: Outputfile name: Timeout!\r\ndone!\r\n", 256},
        {"dump", 2, false,
         "Sub Block size: Outputfile name: Image header missing!!\r\n"
         "Dumping App flash to file !!\r\nTimeout!\r\ndone!\r\n",
         512},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, "j\n256\n" + dir.str("t.bin") + "\n");
        rig.fw.appStartAddress = 1022 * 512;
        for (int k = 0; k < c.answeredInFirst; ++k) {
            bridge.expect(
                fake::exchange({0xAD, static_cast<uint8_t>(0xC0 | (k << 1)), 0xFE, 0x03},
                               dataReply(0xAD, slice(first, static_cast<size_t>(k) * 256, 256))));
        }
        // With two pieces per block, the request after one answer is piece 1 of block 1022 (0xC2,
        // FE 03). After two answers it is piece 0 of block 1023 (0xC0, FF 03). The file must hold
        // 256 bytes for each answered piece.
        const uint8_t next = static_cast<uint8_t>(c.answeredInFirst == 2 ? 0xFF : 0xFE);
        const uint8_t sub = static_cast<uint8_t>(c.answeredInFirst == 2 ? 0xC0 : 0xC2);
        bridge.expect(fake::unanswered({0xAD, sub, next, 0x03}));
        EXPECT_EQ(runFwKey(rig, fwReadBackSubBlocks), -32) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        EXPECT_EQ(dir.read("t.bin").size(), c.fileLength) << c.name;
        EXPECT_EQ(problemReport(), "") << c.name << ": nothing is sent after the time-out";
    }
}

// The board goes away in the middle of an upload or a read-back: the flow stops at that
// exchange with no error line built from an old response, no "done!", the file keeps what
// arrived, and the loss is reported once on the error stream.
TEST_F(ImageTransferTest, FlowsStopWhereTheBoardGoesAway) {
    const Bytes image = pattern(1536, 9);
    dir.write("up.bin", image);
    // The length 2048 announces more blocks than the script provides, so the read-backs can't stop
    // here merely because the image is complete.
    const Bytes head = flashBlock(16, true, 2048);
    const Bytes sub0 = slice(head, 0, 256);
    // failOnRead chooses the transfer that fails: the read of the reply after a request that was
    // accepted, or the write of the request itself. The table uses both for uploads and for
    // read-backs. file stays empty for uploads, where it is not compared.
    struct Case {
        const char* name;
        FwHandler handler;
        std::string input;
        std::vector<fake::Step> answered;
        fake::Step failing;
        bool failOnRead;
        std::string output;
        Bytes file;  // what the read-back file holds afterwards
    };
    const Case cases[] = {
        {"upload by blocks",
         fwUploadBlocks,
         "1\n" + dir.str("up.bin") + "\n",
         {fake::exchange(writeBlockRequest(16, slice(image, 0, 512)), statusReply(0xA6, 0))},
         fake::exchange(writeBlockRequest(17, slice(image, 512, 512)), statusReply(0xA6, 0)),
         false,
         "Input file name: ",
         {}},
        {"upload by sub-blocks",
         fwUploadSubBlocks,
         "i\n256\n" + dir.str("up.bin") + "\n",
         {fake::exchange(writeSubBlockRequest(16, slice(image, 0, 256)), statusReply(0xAC, 0))},
         fake::exchange(writeSubBlockRequest(16, slice(image, 256, 256)), statusReply(0xAC, 0)),
         true,
         "Sub Block size: Input file name: ",
         {}},
        {"read-back by blocks",
         fwReadBackBlocks,
         "2\n" + dir.str("rb.bin") + "\n",
         {readBlockStep(16, head)},
         readBlockStep(17, flashBlock(17, false, 0)),
         true,
         "Outputfile name: ",
         head},
        {"read-back by sub-blocks",
         fwReadBackSubBlocks,
         "j\n256\n" + dir.str("rs.bin") + "\n",
         {fake::exchange({0xAD, 0xC0, 16, 0}, dataReply(0xAD, sub0))},
         fake::exchange({0xAD, 0xC2, 16, 0}, dataReply(0xAD, slice(head, 256, 256))),
         false,
         "Sub Block size: Outputfile name: ",
         sub0},
    };
    for (const Case& c : cases) {
        bridge.reset();
        Rig rig(BUS_I2C, c.input);
        rig.fw.appStartAddress = 8192;
        bridge.expect(c.answered);
        // The table is const, so the step is copied before the error is put into one of its two
        // results.
        fake::Step failing = c.failing;
        (c.failOnRead ? failing.readResult : failing.writeResult) = QVTBRIDGE_ERR_NODEV;
        // The failing step is the last one in the script. If the flow carried on with another
        // block or piece, that request would have no step and would be reported as a problem.
        bridge.expect(failing);
        EXPECT_EQ(runFwKey(rig, c.handler), QVTBRIDGE_ERR_NODEV) << c.name;
        EXPECT_EQ(rig.out.text(), c.output) << c.name;
        const std::string err = rig.out.errors();
        // Finding the same position from the front and from the back proves that the message
        // appears exactly once, even though several layers could notice the failure.
        EXPECT_NE(err.find("does not answer"), std::string::npos) << c.name;
        EXPECT_EQ(err.find("does not answer"), err.rfind("does not answer")) << c.name;
        // The read-backs keep what arrived before the loss: a whole block of 512 bytes for '2' and
        // one piece of 256 bytes for 'j'.
        if (c.handler == fwReadBackBlocks || c.handler == fwReadBackSubBlocks) {
            EXPECT_EQ(dir.read(c.handler == fwReadBackBlocks ? "rb.bin" : "rs.bin"), c.file)
                << c.name;
        }
        EXPECT_EQ(problemReport(), "") << c.name << ": nothing is sent after the failed call";
    }
}

}  // namespace

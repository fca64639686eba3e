// Bad input never crashes hostemu: numbers and addresses that are not numbers, missing and
// unwritable files, key files of the wrong size, a target that never answers, a target whose
// responses carry a bad CRC.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fw_text.h"

namespace e2e {
namespace {

std::vector<Step> withMenu(const std::string& bus, std::vector<Step> steps) {
    std::vector<Step> all = {{bus + "\n", startupText()}, enterFwMenu(8192)};
    all.insert(all.end(), steps.begin(), steps.end());
    all.push_back({"x\nx\n", ""});
    return all;
}

TEST(BadInput, FilesNumbersAndSizes) {
    TempDir dir;
    vboard::BoardProcess board(vboardPath(), firmwareBoardArgs("sbl.bin", false));
    writeFile(dir.file("short.key"), std::vector<uint8_t>(10, 0x11));
    // With the start address 0 files of up to 0x80000 bytes fit.
    writeFile(dir.file("big.bin"), std::vector<uint8_t>(0x80000 + 1, 0));
    const std::vector<Step> steps = {
        {"1\n", startupText()},
        // A start address that is not a number keeps the previous one (0 at first).
        {"u\nabc\n", "Enter the start address of the application < 524288\r\n" + fwMenuText()},
        {"1\n", "Input file name: "},
        {"missing.bin\n", "Unable to open file missing.bin \n\r"},
        {"2\n", "Outputfile name: "},
        {"no/such/dir/out.bin\n", "Unable to open file no/such/dir/out.bin \n\r"},
        {"1\n", "Input file name: "},
        {"big.bin\n", "   Incompatible file size!\n"},
        {"p\n", "Input key file name: "},
        {"short.key\n", "   Incompatible file size!\n"},
        {"p\n", "Input key file name: "},
        {"none.key\n", "Unable to open file none.key \n\r"},
        {"i\n", "Sub Block size: "},
        {"12\n", "Un-aligned subblock\r\n"},
        {"i\n", "Sub Block size: "},
        {"abc\n", "Un-aligned subblock\r\n"},
        {"j\n", "Sub Block size: "},
        {"100\n", "subBlockSize should be 32, 64, 128 or 256 \r\n"},
        {"n\n", "Sub Block size: "},
        {"48\n", "subBlockSize should be 32, 64, 128 or 256 \r\n"},
        // A block or sub-block number that is not a number sends nothing.
        {"d\n", "Block number: "},
        {"abc\n", ""},
        {"n\n", "Sub Block size: "},
        {"64\n", "Sub Block number: "},
        {"x1\n", "subBlockSize should be 32, 64, 128 or 256 \r\n"},
        {"0\n", probePrompt()},
        {"7\n", "\r\nInvalid input!\r\n"},
        {"0\n", probePrompt()},
        {"zz\n", "\r\nInvalid input!\r\n"},
        // The boot loader still answers after all of it.
        {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"},
        {"x\nx\n", ""},
    };
    const SessionResult r = runSession(board.socketPath(), dir.path(), steps);
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    expectNoFirmwareFaults(board, {});
}

// A board with erased flash runs no firmware: every exchange ends in the time-out.
TEST(BadInput, TargetThatNeverAnswers) {
    TempDir dir;
    writeFile(dir.file("blank.bin"), std::vector<uint8_t>(16, 0xFF));
    vboard::BoardProcess board(vboardPath(), {"--flash", dir.file("blank.bin")});
    const std::vector<Step> steps = {
        {"7\n", "Timeout!\r\nres 0x0 0x0 0x0 0x0 \r\n"},
        {"9\n", "Timeout!\r\n"},
    };
    const SessionResult r = runSession(board.socketPath(), dir.path(), withMenu("1", steps));
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
}

// The stand-in told to stay silent acknowledges I2C but never raises the line.
TEST(BadInput, SilentTargetOnI2c) {
    TempDir dir;
    vboard::BoardProcess board(vboardPath(), {"--sensor-hub=silent"});
    const std::vector<Step> steps = {
        {"b\n", "Timeout!\r\n"},
    };
    const SessionResult r = runSession(board.socketPath(), dir.path(), withMenu("0", steps));
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
}

// Responses whose CRC word is off by one bit: single reads report it and dump the data, the
// read-backs stop with "CRC error".
TEST(BadInput, ResponsesWithBadCrc) {
    TempDir dir;
    vboard::BoardProcess board(vboardPath(), {"--sensor-hub=badcrc"});
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    std::string pageDump = dumpText(0xAB, data);
    const std::vector<uint8_t> header = {0x55, 0xAB, 72, 0};
    std::vector<uint8_t> resp = header;
    resp.insert(resp.end(), data.begin(), data.end());
    const uint32_t good = crc32(resp.data(), resp.size());
    const std::string crcLine = fmt("CRC32: 0x%08x \r\n", good);
    pageDump.replace(pageDump.find(crcLine), crcLine.size(), fmt("CRC32: 0x%08x \r\n", good ^ 1));
    pageDump.insert(pageDump.find("\r\n") + 2,
                    fmt("CRC error: Received:0x%08x expected:0x%08x", good ^ 1, good));
    const std::vector<Step> steps = {
        {"4\n", "Page number: "},
        {"3\n", pageDump},
        {"2\n", "Outputfile name: "},
        {"back.bin\n", "CRC error\r\n"},
        {"j\n", "Sub Block size: "},
        {"32\n", "Outputfile name: "},
        {"back_sub.bin\n", "CRC error\r\n"},
    };
    const SessionResult r = runSession(board.socketPath(), dir.path(), withMenu("0", steps));
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    // The first block reaches the file before its CRC is checked.
    EXPECT_EQ(readFile(dir.file("back.bin")).size(), 512u);
    EXPECT_EQ(readFile(dir.file("back_sub.bin")).size(), 32u);
}

}  // namespace
}  // namespace e2e

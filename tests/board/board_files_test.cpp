// The file and program helpers the board and end-to-end tests share: the CRC-32 and
// little-endian helpers the expected bytes are built with, the temporary directory, and stamping
// through sblimage.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "board_files.h"

namespace {

using qvt_board::crc32;

TEST(BoardFiles, Crc32OfKnownInputs) {
    const std::vector<uint8_t> check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The standard check value of CRC-32 over the ASCII digits 1 to 9, so a wrong polynomial, bit
    // order or final inversion shows up here.
    EXPECT_EQ(crc32(check), 0xCBF43926u);
    // With no bytes the initial all-ones value is only inverted, which gives 0; the null pointer
    // goes with a length of 0.
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    EXPECT_EQ(crc32(std::vector<uint8_t>{0x00}), 0xD202EF8Du);
}

TEST(BoardFiles, LittleEndianWordsAreBoundsChecked) {
    std::vector<uint8_t> v(6, 0);
    qvt_board::putLe32(v, 2, 0x11223344u);
    EXPECT_EQ(v, (std::vector<uint8_t>{0, 0, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(qvt_board::le32(v, 2), 0x11223344u);
    // A word at offset 3 would take bytes 3 to 6, one past the last index 5; offset 2 above is the
    // last that fits.
    EXPECT_THROW(qvt_board::le32(v, 3), std::out_of_range);
    EXPECT_THROW(qvt_board::putLe32(v, 3, 0), std::out_of_range);
}

TEST(BoardFiles, TempDirIsRemovedWithItsFiles) {
    std::string path;
    {
        const qvt_board::TempDir dir;
        // Copied out because the path is still needed after the block has destroyed the directory
        // object.
        path = dir.path();
        qvt_board::writeFile(dir.file("a.bin"), {1, 2, 3});
        EXPECT_EQ(qvt_board::readFile(dir.file("a.bin")), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(qvt_board::readText(dir.file("a.bin")), "\x01\x02\x03");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THROW(qvt_board::readFile(path + "/a.bin"), std::runtime_error);
}

TEST(BoardFiles, StampWritesTheImageAndFailsLoudly) {
    const qvt_board::TempDir dir;
    std::vector<uint8_t> app = qvt_board::readFile(qvt_board::firmwarePath("sblapp_spi.bin"));
    qvt_board::writeFile(dir.file("in.bin"), app);
    qvt_board::stamp(dir.file("in.bin"), dir.file("out.bin"));
    const std::vector<uint8_t> out = qvt_board::readFile(dir.file("out.bin"));
    ASSERT_GE(out.size(), app.size());
    // The word at 0x10C must equal the size of the whole output file, not that of the input, which
    // may be shorter.
    EXPECT_EQ(qvt_board::le32(out, 0x10C), out.size()) << "crc_len stamped";
    EXPECT_THROW(qvt_board::stamp(dir.file("missing.bin"), dir.file("x.bin")), std::runtime_error);
}

TEST(BoardFiles, FastFlashArgsWireTheI2cIrqLine) {
    const auto spi = qvt_board::fastFlashArgs(false);
    const auto i2c = qvt_board::fastFlashArgs(true);
    EXPECT_EQ(spi, (std::vector<std::string>{"--erase-us", "100", "--page-erase-us", "100",
                                             "--program-us", "20"}));
    // Fatal on a mismatch, because the indexing below reads elements 6 and 7, which exist only if
    // two arguments follow the six shared ones.
    ASSERT_EQ(i2c.size(), spi.size() + 2);
    EXPECT_EQ(i2c[spi.size()], "--irq");
    EXPECT_EQ(i2c[spi.size() + 1], "P0_15");
}

}  // namespace

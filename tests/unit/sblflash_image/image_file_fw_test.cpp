// The loader on the real application build: its ELF, and a HEX file made from it by objcopy,
// give the flat image of the same link (build/firmware/sblapp_spi.bin) padded to whole blocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board_files.h"
#include "image_file.h"
#include "sl_protocol.h"

namespace {

std::vector<uint8_t> flatImagePadded() {
    std::vector<uint8_t> bin = qvt_board::readFile(qvt_board::firmwarePath("sblapp_spi.bin"));
    bin.resize((bin.size() + SL_FLASH_BLOCK_SZ - 1) / SL_FLASH_BLOCK_SZ * SL_FLASH_BLOCK_SZ, 0xFF);
    return bin;
}

TEST(ImageFileFirmware, ElfGivesTheFlatImage) {
    const auto img = sblflash::loadAppImage(qvt_board::firmwarePath("sblapp_spi.elf"));
    EXPECT_EQ(img.format, "elf");
    EXPECT_EQ(img.bytes, flatImagePadded());
}

TEST(ImageFileFirmware, HexFromObjcopyGivesTheFlatImage) {
    qvt_board::TempDir dir;
    const std::string hex = dir.file("sblapp_spi.hex");
    const std::string cmd = std::string("'") + QVT_TEST_OBJCOPY + "' -O ihex '" +
                            qvt_board::firmwarePath("sblapp_spi.elf") + "' '" + hex + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto img = sblflash::loadAppImage(hex);
    EXPECT_EQ(img.format, "ihex");
    EXPECT_EQ(img.bytes, flatImagePadded());
}

}  // namespace

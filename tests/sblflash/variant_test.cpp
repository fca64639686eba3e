// The secure variant with a key: it answers only after the detection selections and a PROBE
// repeated until answered, decrypts what it is sent, and its own image check decides.
#include <gtest/gtest.h>

#include "board_harness.h"
#include "sblflash_support.h"

namespace sblflash_test {
namespace {

// The key files' SPI0 setup, which the example application names too.
const boardtest::SpiPins kPins{0x23, 0x0C, 0x0D, 0x0E, 0x08};

TEST(SblflashVariant, WritesAnEncryptedImageAndStartsIt) {
    const std::vector<uint8_t> key = boardtest::generateKeyFile();
    const std::vector<uint8_t> app = readFile(firmwarePath("sblapp_spi_var.bin"));
    const std::vector<uint8_t> encrypted = boardtest::encryptedImage(app, key);
    TempDir dir;
    writeFile(dir.file("app.enc"), encrypted);
    Board board(Bus::Spi, boardtest::factoryFlash(key), boardtest::spiWiring(kPins),
                "sblvariant.bin");
    const auto common = boardArgs(Bus::Spi, board.socket());

    // Without --encrypted the file is taken for a plain image, which has no header.
    std::vector<std::string> plain = {"write", dir.file("app.enc")};
    plain.insert(plain.end(), common.begin(), common.end());
    EXPECT_EQ(runSblflash(plain).status, 5);

    std::vector<std::string> args = {"write", dir.file("app.enc"), "--encrypted", "--boot",
                                     "--json"};
    args.insert(args.end(), common.begin(), common.end());
    const RunResult r = runSblflash(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const JsonValue b = r.json()["boards"][0];
    EXPECT_TRUE(b["check_passes"].b);
    EXPECT_TRUE(b["booted"].b);
    EXPECT_EQ(b["bytes_sent"].integer(), static_cast<long long>(encrypted.size()));

    // Flash holds the decrypted blocks.
    const std::vector<uint8_t> slot = board.flash(kSlot1, static_cast<uint32_t>(encrypted.size()));
    for (size_t off = 0; off < encrypted.size(); off += 512) {
        SCOPED_TRACE(off / 512);
        const std::vector<uint8_t> block(encrypted.begin() + static_cast<long>(off),
                                         encrypted.begin() + static_cast<long>(off + 512));
        EXPECT_EQ(std::vector<uint8_t>(slot.begin() + static_cast<long>(off),
                                       slot.begin() + static_cast<long>(off + 512)),
                  boardtest::decryptedBlock(block, key));
    }
    const size_t before = board.pinChanges(kLedBlue);
    board.ctl().run(30'000'000);
    EXPECT_GE(board.pinChanges(kLedBlue), before + 4) << "the application blinks the LED";
}

// An encrypted image under a different key decrypts to garbage: the device's check fails,
// status 4, and the image is not started.
TEST(SblflashVariant, AnImageUnderAnotherKeyFailsTheDeviceCheck) {
    const std::vector<uint8_t> key = boardtest::generateKeyFile();
    const std::vector<uint8_t> other = boardtest::generateKeyFile();
    const std::vector<uint8_t> app = readFile(firmwarePath("sblapp_spi_var.bin"));
    TempDir dir;
    writeFile(dir.file("app.enc"), boardtest::encryptedImage(app, other));
    Board board(Bus::Spi, boardtest::factoryFlash(key), boardtest::spiWiring(kPins),
                "sblvariant.bin");
    std::vector<std::string> args = {"write", dir.file("app.enc"), "--encrypted", "--boot",
                                     "--json"};
    const auto common = boardArgs(Bus::Spi, board.socket());
    args.insert(args.end(), common.begin(), common.end());
    const RunResult r = runSblflash(args);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(r.json()["boards"][0]["check_passes"].b);
    EXPECT_FALSE(r.json()["boards"][0].has("booted"));
}

// Ciphertext may begin like a HEX or an ELF file; with --encrypted the file is sent as it is,
// and the device's check decides (here it fails: the bytes are no image under the key).
TEST(SblflashVariant, AnEncryptedFileIsSentAsItIsWhateverItsFirstBytes) {
    const std::vector<uint8_t> key = boardtest::generateKeyFile();
    const std::vector<uint8_t> app = readFile(firmwarePath("sblapp_spi_var.bin"));
    const std::vector<uint8_t> encrypted = boardtest::encryptedImage(app, key);
    const std::vector<std::vector<uint8_t>> starts = {{':'}, {0x7F, 'E', 'L', 'F'}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.size() == 1 ? "HEX-like" : "ELF-like");
        std::vector<uint8_t> file = encrypted;
        std::copy(start.begin(), start.end(), file.begin());
        TempDir dir;
        writeFile(dir.file("app.enc"), file);
        Board board(Bus::Spi, boardtest::factoryFlash(key), boardtest::spiWiring(kPins),
                    "sblvariant.bin");
        std::vector<std::string> args = {"write", dir.file("app.enc"), "--encrypted", "--json"};
        const auto common = boardArgs(Bus::Spi, board.socket());
        args.insert(args.end(), common.begin(), common.end());
        const RunResult r = runSblflash(args);
        EXPECT_EQ(r.status, 4) << r.err;
        const std::vector<uint8_t> first(file.begin(), file.begin() + 512);
        EXPECT_EQ(board.flash(kSlot1, 512), boardtest::decryptedBlock(first, key))
            << "the file's first block, decrypted by the device";
    }
}

}  // namespace
}  // namespace sblflash_test

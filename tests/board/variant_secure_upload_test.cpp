// Uploads to the secure variant: with an installed key every block is decrypted before it is
// programmed, on the WRITE_BLOCK path and on the block completed by WRITE_SUBBLOCK; the image
// check and BOOT see the decrypted flash. Blocks sent in clear program their decryption;
// without a key blocks are programmed as received. WRITE_BLOCK has no slot choice.
#include <gtest/gtest.h>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::SpiPins;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint32_t kCrcOrRange = 0x00010001;
constexpr size_t kSubBlockBytes = 128;
// The key files' pin setup (and sblapp_spi_var's): SPI0, SCK P1_3, MOSI P0_12, MISO P0_13,
// SSEL P0_14, IRQ P0_8.
constexpr SpiPins kKeyPins = {0x23, 0x0C, 0x0D, 0x0E, 0x08};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

enum class Method { Block, SubBlocks };

// Sends image block i as block 16 + i; true when every request was answered with success.
::testing::AssertionResult sendBlock(HostBoard& board, Method m, size_t i,
                                     const std::vector<uint8_t>& block) {
    const uint16_t nr = static_cast<uint16_t>(16 + i);
    if (m == Method::Block) {
        const auto r = board.exchange(req::writeBlock(nr, block), 8);
        if (!r || *r != resp::status(0xA6, 0)) {
            return ::testing::AssertionFailure() << "WRITE_BLOCK " << nr;
        }
        return ::testing::AssertionSuccess();
    }
    for (size_t at = 0; at < block.size(); at += kSubBlockBytes) {
        // A successful sub-block is answered with the header alone.
        const auto r = board.exchange(req::writeSubBlock(nr, slice(block, at, kSubBlockBytes)), 4);
        if (!r || *r != resp::header(0xAC, 0)) {
            return ::testing::AssertionFailure() << "WRITE_SUBBLOCK " << nr << " at " << at;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(VariantSecureUpload, BlocksAreDecryptedInSecureModeAndProgrammedAsReceivedWithoutKey) {
    const auto key = boardtest::generateKeyFile();
    const auto app = boardtest::readFile(boardtest::firmwarePath("sblapp_spi_var.bin"));
    const auto plain = boardtest::stampedImage(app, 0);
    const auto encrypted = boardtest::encryptedImage(app, key);
    ASSERT_EQ(encrypted.size(), plain.size());
    ASSERT_NE(encrypted, plain);
    std::vector<uint8_t> decryptedPlain;
    for (size_t at = 0; at < plain.size(); at += 512) {
        const auto b = boardtest::decryptedBlock(slice(plain, at, 512), key);
        decryptedPlain.insert(decryptedPlain.end(), b.begin(), b.end());
    }

    struct Case {
        const char* name;
        bool withKey;
        bool sendEncrypted;
        Method method;
        const std::vector<uint8_t>* programmed;  // what slot 1 must hold afterwards
        bool checkPasses;
    };
    const Case cases[] = {
        {"secure, encrypted, WRITE_BLOCK", true, true, Method::Block, &plain, true},
        {"secure, encrypted, WRITE_SUBBLOCK", true, true, Method::SubBlocks, &plain, true},
        {"secure, clear, WRITE_BLOCK", true, false, Method::Block, &decryptedPlain, false},
        {"secure, clear, WRITE_SUBBLOCK", true, false, Method::SubBlocks, &decryptedPlain, false},
        {"no key, clear, WRITE_BLOCK", false, false, Method::Block, &plain, true},
        {"no key, encrypted, WRITE_SUBBLOCK", false, true, Method::SubBlocks, &encrypted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto boardPtr = boardtest::variantBoard(
            Bus::Spi, boardtest::factoryFlash(c.withKey ? key : std::vector<uint8_t>{}),
            boardtest::spiWiring(kKeyPins));
        HostBoard& board = *boardPtr;
        ASSERT_TRUE(boardtest::detectSpiAndProbe(board, 4, kKeyPins));
        const auto& sent = c.sendEncrypted ? encrypted : plain;
        for (size_t i = 0; i * 512 < sent.size(); ++i) {
            ASSERT_TRUE(sendBlock(board, c.method, i, slice(sent, i * 512, 512)));
        }
        EXPECT_EQ(board.flash(0x2000, static_cast<uint32_t>(plain.size())), *c.programmed);
        const auto check = board.exchange(req::code(0xA4), 8);
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(*check == resp::status(0xA4, 0), c.checkPasses);
        if (c.checkPasses) {
            ASSERT_TRUE(board.write(req::code(0xA3)));
            EXPECT_TRUE(board.ledBlinks()) << "BOOT starts the application";
        } else {
            const auto boot = board.exchange(req::code(0xA3), 8);
            ASSERT_TRUE(boot.has_value());
            EXPECT_EQ(*boot, resp::status(0xA3, kCrcOrRange)) << "BOOT refuses the image";
        }
    }
}

TEST(VariantSecureUpload, WriteBlockToBlock16WithTwoValidSlotsWritesBlock16) {
    // Slot 1 newer: a slot choice would keep it and send block 16 to slot 2 (block 40).
    const auto slot1 = boardtest::appImage("sblapp_spi_var", 0, 0, 9);
    const auto slot2 = boardtest::appImage("sblapp_spi_var", 0, 0, 3);
    auto flash = boardtest::factoryFlash({}, slot1);
    std::copy(slot2.begin(), slot2.end(), flash.begin() + 0x5000);
    auto boardPtr = boardtest::variantBoard(Bus::Spi, flash, boardtest::spiWiring(kKeyPins));
    HostBoard& board = *boardPtr;
    // Both slots are valid: the host keeps the variant resident over slot 1; slot 1's header
    // names the SPI and its pins, so it serves at once.
    board.resetHoldingIrq();
    ASSERT_TRUE(board.resident());
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const auto r = board.exchange(req::writeBlock(16, data), 8);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, resp::status(0xA6, 0));
    EXPECT_EQ(board.flash(0x2000, 512), data);
    EXPECT_EQ(board.flash(0x5000, static_cast<uint32_t>(slot2.size())), slot2) << "slot 2 kept";
}

}  // namespace

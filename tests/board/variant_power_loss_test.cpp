// Power cuts during an encrypted full-slot upload to the secure variant: after every flash
// operation of the upload and in the middle of each one. Each cut starts from a snapshot of the
// flash as the upload had left it before the interrupted block; after the power comes back the
// variant must answer (on the SPI slot 1's header names, or after detection when the cut left
// no header), keep its key area and secure mode, and start slot 1 only when its check passes.
// The host then resumes with the interrupted block and the decrypted image ends up complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::SpiPins;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr size_t kSlotBytes = 12 * 1024;
constexpr uint64_t kCutWait = 6'000'000;
constexpr SpiPins kKeyPins = {0x23, 0x0C, 0x0D, 0x0E, 0x08};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// sblapp_spi_var filled up to the whole slot with a pattern, so that every block counts.
std::vector<uint8_t> fullSlotApp() {
    std::vector<uint8_t> app = boardtest::readFile(boardtest::firmwarePath("sblapp_spi_var.bin"));
    for (size_t i = app.size(); i < kSlotBytes; ++i) {
        app.push_back(static_cast<uint8_t>(i * 37 + (i >> 9)));
    }
    return app;
}

struct Op {
    size_t block;      // image block whose WRITE_BLOCK performs it
    unsigned inBlock;  // 1: first operation of that request, 2: second
    uint32_t addr;
    uint32_t bytes;
};

std::vector<Op> expectedOps(size_t blocks) {
    std::vector<Op> ops;
    for (size_t i = 0; i < blocks; ++i) {
        const uint32_t addr = static_cast<uint32_t>(0x2000 + i * 512);
        if (addr % 1024 == 0) {
            ops.push_back({i, 1, addr, 1024});
            ops.push_back({i, 2, addr, 512});
        } else {
            ops.push_back({i, 1, addr, 512});
        }
    }
    return ops;
}

class VariantPowerLoss : public ::testing::Test {
  protected:
    VariantPowerLoss()
        : key_(boardtest::generateKeyFile()),
          oldImage_(boardtest::appImage("sblapp_spi_var", 2048)),
          plain_(boardtest::stampedImage(fullSlotApp(), kSlotBytes)),
          encrypted_(boardtest::encryptedImage(fullSlotApp(), key_)),
          base_(boardtest::factoryFlash(key_, oldImage_)),
          board_(boardtest::variantBoard(Bus::Spi, base_, boardtest::spiWiring(kKeyPins))) {}

    // Flash as the upload leaves it once `blocks` blocks have been written (decrypted).
    std::vector<uint8_t> snapshotAfter(size_t blocks) const {
        std::vector<uint8_t> f = base_;
        if (blocks > 0) {
            const size_t erasedEnd = 0x2000 + ((blocks * 512 + 1023) / 1024) * 1024;
            std::fill(f.begin() + 0x2000, f.begin() + erasedEnd, 0xFF);
            std::copy_n(plain_.begin(), blocks * 512, f.begin() + 0x2000);
        }
        return f;
    }

    std::vector<uint8_t> encryptedBlock(size_t i) const { return slice(encrypted_, i * 512, 512); }

    ::testing::AssertionResult writeBlock(size_t i) {
        const auto r =
            board_->exchange(req::writeBlock(static_cast<uint16_t>(16 + i), encryptedBlock(i)), 8);
        if (!r || *r != resp::status(0xA6, 0)) {
            return ::testing::AssertionFailure() << "block " << i << " not written";
        }
        return ::testing::AssertionSuccess();
    }

    bool writeUntilPowerLoss(size_t i) {
        if (!board_->write(req::writeBlock(static_cast<uint16_t>(16 + i), encryptedBlock(i)))) {
            return false;
        }
        const uint64_t end = board_->now() + kCutWait;
        for (;;) {
            const auto st = board_->ctl().status();
            if (st.powerLost) {
                return true;
            }
            if (board_->irqLow() || st.cycle >= end) {
                return false;
            }
            board_->ctl().run(3'000);
        }
    }

    // Slot 1's header names SPI0 on the key files' pins with a valid setup: the variant serves
    // it at once; otherwise it detects the host first.
    static bool headerNamesSpi(const std::vector<uint8_t>& flash) {
        return boardtest::le32(flash, 0x2100) == 0xFEEDA5A5u &&
               slice(flash, 0x2105, 6) == std::vector<uint8_t>{4, 0x08, 0x0D, 0x0C, 0x0E, 0x23};
    }

    std::vector<uint8_t> key_;
    std::vector<uint8_t> oldImage_;
    std::vector<uint8_t> plain_;
    std::vector<uint8_t> encrypted_;
    std::vector<uint8_t> base_;
    std::unique_ptr<HostBoard> board_;
};

TEST_F(VariantPowerLoss, EveryCutPointLeavesASecureVariantThatStartsOnlyAMatchingImage) {
    ASSERT_EQ(plain_.size(), kSlotBytes);
    ASSERT_EQ(encrypted_.size(), kSlotBytes);
    const size_t blocks = kSlotBytes / 512;
    const auto ops = expectedOps(blocks);
    const auto keyArea = slice(base_, 0x200, 0x100);

    // Reference upload: the blocks are decrypted into the slot.
    board_->resetHoldingIrq();
    for (size_t i = 0; i < blocks; ++i) {
        ASSERT_TRUE(writeBlock(i));
    }
    ASSERT_EQ(board_->flash(), snapshotAfter(blocks));

    board_->verdict().allow("guestErrors", "resuming with an odd block programs it a second time");
    const bool kinds[] = {false, true};  // a cut right after the operation, or during it
    size_t tried = 0;
    size_t started = 0;
    size_t detected = 0;
    for (const bool during : kinds) {
        for (size_t j = 0; j < ops.size(); ++j) {
            const Op& op = ops[j];
            SCOPED_TRACE(std::string("power cut ") + (during ? "during" : "after") + " operation " +
                         std::to_string(j) + " (block " + std::to_string(op.block) + ")");
            ++tried;
            const auto snapshot = snapshotAfter(op.block);
            board_->ctl().flashWrite(0, snapshot);
            board_->resetHoldingIrq();
            ASSERT_TRUE(board_->resident());
            if (during) {
                board_->ctl().powerCutDuringFlashOp(op.inBlock, op.bytes / 2);
            } else {
                board_->ctl().powerCutAfterFlashOps(op.inBlock);
            }
            ASSERT_TRUE(writeUntilPowerLoss(op.block)) << "the power was cut";
            const auto atCut = board_->flash();
            ASSERT_EQ(slice(atCut, 0x200, 0x100), keyArea) << "the key area is untouched";

            // Power back with the IRQ line released.
            const bool shouldStart = boardtest::startsAtReset(atCut);
            board_->ctl().powerOn();
            if (shouldStart) {
                ++started;
                EXPECT_EQ(boardtest::slotCheckWord(atCut), 0u);
                EXPECT_TRUE(board_->ledBlinks()) << "the complete image runs";
                board_->resetHoldingIrq();
            } else {
                EXPECT_FALSE(board_->ledBlinks(2, 3'000'000)) << "no image with a failing check";
            }
            if (headerNamesSpi(atCut)) {
                ASSERT_TRUE(board_->resident()) << "serving the header's SPI";
            } else {
                ++detected;
                ASSERT_TRUE(boardtest::detectSpiAndProbe(*board_, 4, kKeyPins));
            }
            const auto check = board_->exchange(req::code(0xA4), 8);
            ASSERT_TRUE(check.has_value());
            EXPECT_EQ(*check, resp::status(0xA4, boardtest::slotCheckWord(atCut)));
            EXPECT_EQ(board_->flash(), atCut) << "the restart wrote nothing";

            // Resumed from the interrupted block with the encrypted image: still decrypted, so
            // secure mode held.
            for (size_t i = op.block; i < blocks; ++i) {
                ASSERT_TRUE(writeBlock(i)) << "resumed block " << i;
            }
            EXPECT_EQ(board_->flash(0x2000, kSlotBytes), plain_);
            const auto done = board_->exchange(req::code(0xA4), 8);
            ASSERT_TRUE(done.has_value());
            EXPECT_EQ(*done, resp::status(0xA4, 0));
        }
    }
    std::printf(
        "power cut points tried: %zu (%zu flash operations, a cut after and during each);"
        " slot 1 started after %zu of them, detection needed after %zu\n",
        tried, ops.size(), started, detected);
    std::fflush(stdout);
}

}  // namespace

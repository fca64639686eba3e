// Power cuts during a full-slot image upload to the real SPI boot loader: after every flash
// operation of the upload and in the middle of each one (a sector half erased, a block half
// programmed, and between the erase and the program of an even block). Each cut point starts
// from a snapshot of the flash as the upload had left it before the interrupted block, restores
// power and checks that the boot loader comes back, answers, and starts slot 1 only when its
// CRC matches; then the host resumes the upload and the new image is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr size_t kSlotBytes = 12 * 1024;  // slot 1: 0x2000-0x4FFF, 24 blocks
constexpr uint64_t kCutWait = 6'000'000;

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// sblapp_spi filled up to the whole slot with a data pattern (not the erased value, so every
// block's content counts for the CRC), stamped by sblimage.
std::vector<uint8_t> fullSlotImage() {
    std::vector<uint8_t> app = boardtest::readFile(boardtest::firmwarePath("sblapp_spi.bin"));
    for (size_t i = app.size(); i < kSlotBytes; ++i) {
        app.push_back(static_cast<uint8_t>(i * 37 + (i >> 9)));
    }
    return boardtest::stampedImage(app, kSlotBytes);
}

// One flash operation of the upload as the flash log shows it.
struct Op {
    size_t block;      // index of the image block whose WRITE_BLOCK performs it
    unsigned inBlock;  // 1: first operation of that request, 2: second
    uint8_t kind;      // as the board's flash log numbers them
    uint32_t addr;
    uint32_t bytes;
};

constexpr uint8_t kEraseSectors = 0;
constexpr uint8_t kProgram = 2;

struct LoggedOp {
    uint8_t kind;
    uint32_t addr;
    uint32_t bytes;
};

// Erase + program for an even block (a new sector), program alone for an odd one.
std::vector<Op> expectedOps(size_t blocks) {
    std::vector<Op> ops;
    for (size_t i = 0; i < blocks; ++i) {
        const uint32_t addr = static_cast<uint32_t>(0x2000 + i * 512);
        if (addr % 1024 == 0) {
            ops.push_back({i, 1, kEraseSectors, addr, 1024});
            ops.push_back({i, 2, kProgram, addr, 512});
        } else {
            ops.push_back({i, 1, kProgram, addr, 512});
        }
    }
    return ops;
}

// The board's flash log, read through the raw socket request.
std::vector<LoggedOp> flashLog(vboard::BoardClient& ctl) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(ctl.call(vboard::wire::Op::FlashLog, {}, reply), vboard::wire::Status::Ok);
    vboard::wire::Reader in(reply);
    std::vector<LoggedOp> log(in.u32());
    for (auto& op : log) {
        op.kind = in.u8();
        op.addr = in.u32();
        op.bytes = in.u32();
        in.u64();  // start cycle
        in.u8();   // completed
    }
    return log;
}

class PowerLoss : public ::testing::Test {
  protected:
    PowerLoss()
        : oldImage_(boardtest::appImage("sblapp_spi", 2048)),
          image_(fullSlotImage()),
          base_(boardtest::flashWith(Bus::Spi, oldImage_)),
          board_(Bus::Spi, base_) {}

    // Flash as the upload leaves it once `blocks` blocks have been written.
    std::vector<uint8_t> snapshotAfter(size_t blocks) const {
        std::vector<uint8_t> f = base_;
        if (blocks > 0) {
            const size_t erasedEnd = 0x2000 + ((blocks * 512 + 1023) / 1024) * 1024;
            std::fill(f.begin() + 0x2000, f.begin() + erasedEnd, 0xFF);
            std::copy_n(image_.begin(), blocks * 512, f.begin() + 0x2000);
        }
        return f;
    }

    ::testing::AssertionResult writeBlock(size_t i) {
        const auto r = board_.exchange(
            req::writeBlock(static_cast<uint16_t>(16 + i), slice(image_, i * 512, 512)), 8);
        if (!r) {
            return ::testing::AssertionFailure() << "no IRQ for block " << i;
        }
        if (*r != resp::status(0xA6, 0)) {
            auto f = ::testing::AssertionFailure() << "block " << i << " answered";
            for (uint8_t b : *r) {
                f << ' ' << std::hex << int(b);
            }
            return f;
        }
        return ::testing::AssertionSuccess();
    }

    // The host writes a block and waits until the board has lost power.
    bool writeUntilPowerLoss(size_t i) {
        if (!board_.write(
                req::writeBlock(static_cast<uint16_t>(16 + i), slice(image_, i * 512, 512)))) {
            return false;
        }
        const uint64_t end = board_.now() + kCutWait;
        for (;;) {
            const auto st = board_.ctl().status();
            if (st.powerLost) {
                return true;
            }
            if (board_.irqLow() || st.cycle >= end) {
                return false;
            }
            board_.ctl().run(3'000);
        }
    }

    std::vector<uint8_t> oldImage_;
    std::vector<uint8_t> image_;
    std::vector<uint8_t> base_;
    HostBoard board_;
};

TEST_F(PowerLoss, EveryCutPointLeavesABootLoaderThatAnswersAndStartsOnlyAMatchingImage) {
    ASSERT_EQ(image_.size(), kSlotBytes);
    const size_t blocks = kSlotBytes / 512;
    const auto ops = expectedOps(blocks);

    // Reference upload: the operations are the ones enumerated above, in order.
    board_.resetHoldingIrq();
    const size_t logBefore = flashLog(board_.ctl()).size();
    for (size_t i = 0; i < blocks; ++i) {
        ASSERT_TRUE(writeBlock(i)) << "block " << i;
    }
    const auto log = flashLog(board_.ctl());
    ASSERT_EQ(log.size() - logBefore, ops.size());
    for (size_t j = 0; j < ops.size(); ++j) {
        const auto& got = log[logBefore + j];
        EXPECT_EQ(got.kind, ops[j].kind) << "operation " << j;
        EXPECT_EQ(got.addr, ops[j].addr) << "operation " << j;
        EXPECT_EQ(got.bytes, ops[j].bytes) << "operation " << j;
    }
    ASSERT_EQ(board_.flash(), snapshotAfter(blocks));

    struct Cut {
        bool during;  // false: right after the operation completed
        const char* name;
    };
    // Only an even block erases its sector. A cut after or in the middle of an odd block's
    // program leaves written bytes where that block goes, and the resumed block programs them
    // again; exactly those resumes are guest errors, counted below.
    board_.verdict().allow("guestErrors", "resuming with an odd block programs it a second time");
    const Cut kinds[] = {{false, "after"}, {true, "during"}};
    size_t tried = 0;
    size_t started = 0;
    for (const Cut& kind : kinds) {
        for (size_t j = 0; j < ops.size(); ++j) {
            const Op& op = ops[j];
            SCOPED_TRACE(std::string("power cut ") + kind.name + " operation " + std::to_string(j) +
                         " (block " + std::to_string(op.block) + ")");
            ++tried;
            const auto snapshot = snapshotAfter(op.block);
            board_.ctl().flashWrite(0, snapshot);
            board_.resetHoldingIrq();
            ASSERT_TRUE(board_.resident());
            if (kind.during) {
                board_.ctl().powerCutDuringFlashOp(op.inBlock, op.bytes / 2);
            } else {
                board_.ctl().powerCutAfterFlashOps(op.inBlock);
            }
            ASSERT_TRUE(writeUntilPowerLoss(op.block)) << "the power was cut";
            const auto atCut = board_.flash();
            // Only the sector of the interrupted block changed.
            const uint32_t sector = op.addr & ~1023u;
            for (uint32_t a = 0; a < 0x8000; a += 1024) {
                if (a != sector) {
                    ASSERT_EQ(slice(atCut, a, 1024), slice(snapshot, a, 1024)) << "sector " << a;
                }
            }

            // Power back, the host's IRQ line released: start only a matching image.
            const bool shouldStart = boardtest::startsAtReset(atCut);
            const uint64_t since = board_.now();
            board_.ctl().powerOn();
            if (shouldStart) {
                ++started;
                EXPECT_EQ(boardtest::slotCheckWord(atCut), 0u);
                EXPECT_TRUE(board_.ledBlinks()) << "the complete image runs";
                board_.resetHoldingIrq();
            } else {
                EXPECT_TRUE(board_.waitServing(since)) << "the boot loader's LED turns on";
            }
            ASSERT_TRUE(board_.resident()) << "the boot loader answers WHO_AM_I";
            const auto check = board_.exchange(req::code(0xA4), 8);
            ASSERT_TRUE(check.has_value());
            EXPECT_EQ(*check, resp::status(0xA4, boardtest::slotCheckWord(atCut)));
            EXPECT_EQ(board_.flash(), atCut) << "the restart wrote nothing";

            // The host resumes with the interrupted block; the image ends up complete.
            const auto blockAtCut = slice(atCut, 0x2000 + op.block * 512, 512);
            const bool reprogrammed =
                op.block % 2 == 1 && std::any_of(blockAtCut.begin(), blockAtCut.end(),
                                                 [](uint8_t b) { return b != 0xFF; });
            const uint64_t guestBefore = board_.ctl().counters().at("guestErrors");
            for (size_t i = op.block; i < blocks; ++i) {
                ASSERT_TRUE(writeBlock(i)) << "resumed block " << i;
            }
            EXPECT_EQ(board_.ctl().counters().at("guestErrors") - guestBefore,
                      reprogrammed ? 1u : 0u)
                << "programs over written flash while resuming";
            const auto done = board_.exchange(req::code(0xA4), 8);
            ASSERT_TRUE(done.has_value());
            EXPECT_EQ(*done, resp::status(0xA4, 0));
        }
    }
    std::printf(
        "power cut points tried: %zu (%zu flash operations, a cut after and during each);"
        " slot 1 started after %zu of them\n",
        tried, ops.size(), started);
    std::fflush(stdout);
}

}  // namespace

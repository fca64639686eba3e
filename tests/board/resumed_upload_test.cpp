// An upload interrupted by a power cut or by a RESET request and resumed by the host at the
// interrupted block, on both images: the resumed blocks follow the slot choice of the
// interrupted upload. With slot 1 valid and slot 2 holding a lower version the new image goes to
// slot 2 and slot 1 is kept byte for byte; with slot 2 erased (which the slot choice counts as
// the newest) the new image goes to slot 1 and slot 2 stays erased.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

constexpr uint32_t kSlot1 = 0x2000;
constexpr uint32_t kSlot2 = 0x5000;
constexpr size_t kSlotBytes = 0x3000;  // 24 blocks, the size of slot 2
constexpr size_t kBlocks = kSlotBytes / 512;
constexpr uint64_t kCutWait = 6'000'000;

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// Equal flash ranges, or where they first differ (a readable failure for 12 KB of bytes).
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got,
                                     const std::vector<uint8_t>& want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << got.size() << " bytes, expected " << want.size();
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            char where[64];
            std::snprintf(where, sizeof where, "offset 0x%zx: 0x%02x, expected 0x%02x", i, got[i],
                          want[i]);
            return ::testing::AssertionFailure() << "first difference at " << where;
        }
    }
    return ::testing::AssertionSuccess();
}

const char* appName(Bus bus) {
    return bus == Bus::Spi ? "sblapp_spi" : "sblapp_i2c";
}

// The new image: the application filled up to a whole slot with a pattern (so that every block
// counts for the CRC) and a version above both old images.
std::vector<uint8_t> newImage(Bus bus) {
    std::vector<uint8_t> app =
        boardtest::readFile(boardtest::firmwarePath(std::string(appName(bus)) + ".bin"));
    for (size_t i = app.size(); i < kSlotBytes; ++i) {
        app.push_back(static_cast<uint8_t>(i * 29 + (i >> 9) + 3));
    }
    boardtest::putLe32(app, 0x114, 7);
    return boardtest::stampedImage(app, kSlotBytes);
}

enum class Interruption { PowerCut, ResetCommand };
enum class OldSlot2 { Erased, LowerVersion };

struct Case {
    const char* what;
    Interruption how;
    OldSlot2 slot2;
    size_t resumeAt;  // image block that the interruption hits; the host resumes with it
};

const Case kCases[] = {
    // Cut in the middle of the erase of an even block's sector.
    {"power cut, slot 2 erased", Interruption::PowerCut, OldSlot2::Erased, 6},
    {"power cut, slot 2 lower version", Interruption::PowerCut, OldSlot2::LowerVersion, 6},
    // RESET after the odd block 20: the resumed block 21 is programmed without an erase.
    {"RESET, slot 2 erased", Interruption::ResetCommand, OldSlot2::Erased, 5},
    {"RESET, slot 2 lower version", Interruption::ResetCommand, OldSlot2::LowerVersion, 5},
};

class ResumedUpload : public ::testing::TestWithParam<Bus> {
  protected:
    ::testing::AssertionResult writeBlock(HostBoard& b, const std::vector<uint8_t>& image,
                                          size_t i) {
        const auto r = b.exchange(
            req::writeBlock(static_cast<uint16_t>(16 + i), slice(image, i * 512, 512)), 8);
        if (!r) {
            return ::testing::AssertionFailure() << "no IRQ for image block " << i;
        }
        if (*r != resp::status(0xA6, 0)) {
            auto f = ::testing::AssertionFailure() << "image block " << i << " answered";
            for (uint8_t v : *r) {
                f << ' ' << std::hex << int(v);
            }
            return f;
        }
        return ::testing::AssertionSuccess();
    }

    // The host writes a block and lets the board run until it has lost power.
    bool writeUntilPowerLoss(HostBoard& b, const std::vector<uint8_t>& image, size_t i) {
        if (!b.write(req::writeBlock(static_cast<uint16_t>(16 + i), slice(image, i * 512, 512)))) {
            return false;
        }
        const uint64_t end = b.now() + kCutWait;
        for (;;) {
            const auto st = b.ctl().status();
            if (st.powerLost) {
                return true;
            }
            if (b.irqLow() || st.cycle >= end) {
                return false;
            }
            b.ctl().run(3'000);
        }
    }

    // Power back or the reset taken, with the host holding its IRQ line low so that the boot
    // loader stays resident (slot 1 may hold a startable image).
    void restart(HostBoard& b, Interruption how) {
        b.holdIrqLow(true);
        const uint64_t since = b.now();
        if (how == Interruption::PowerCut) {
            b.ctl().powerOn();
        } else {
            // RESET has no response: the boot loader restarts at once.
            ASSERT_TRUE(b.write(req::code(0xA2)));
        }
        EXPECT_TRUE(b.waitServing(since)) << "the boot loader comes back resident";
        b.holdIrqLow(false);
    }
};

TEST_P(ResumedUpload, ResumedBlocksFollowTheSlotChoiceAndTheKeptImageSurvives) {
    const Bus bus = GetParam();
    const auto kept1 = boardtest::appImage(appName(bus), 4096, 0, 5);
    const auto lower2 = boardtest::appImage(appName(bus), 4096, 0, 3);
    const auto image = newImage(bus);
    ASSERT_EQ(image.size(), kSlotBytes);

    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(boardtest::busName(bus)) + ": " + c.what);
        std::vector<uint8_t> flash = boardtest::flashWith(bus, kept1);
        if (c.slot2 == OldSlot2::LowerVersion) {
            std::copy(lower2.begin(), lower2.end(), flash.begin() + kSlot2);
        }
        // Erased slot 2 counts as the newest image: the new one replaces slot 1. A lower
        // slot 2 sends it to slot 2 and slot 1 is kept.
        const bool toSlot2 = c.slot2 == OldSlot2::LowerVersion;
        const uint32_t target = toSlot2 ? kSlot2 : kSlot1;
        const uint32_t kept = toSlot2 ? kSlot1 : kSlot2;
        const auto keptBytes = slice(flash, kept, kSlotBytes);

        HostBoard b(bus, flash);
        b.resetHoldingIrq();
        ASSERT_TRUE(b.resident());
        ASSERT_EQ(b.flash(), flash);

        for (size_t i = 0; i < c.resumeAt; ++i) {
            ASSERT_TRUE(writeBlock(b, image, i));
        }
        if (c.how == Interruption::PowerCut) {
            b.ctl().powerCutDuringFlashOp(1, 512);
            ASSERT_TRUE(writeUntilPowerLoss(b, image, c.resumeAt)) << "the power was cut";
        }
        restart(b, c.how);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(b.resident());
        EXPECT_TRUE(sameBytes(b.flash(kept, kSlotBytes), keptBytes))
            << "the restart left the kept slot";

        // The host resumes with the interrupted block.
        for (size_t i = c.resumeAt; i < kBlocks; ++i) {
            ASSERT_TRUE(writeBlock(b, image, i)) << "resumed";
        }
        EXPECT_TRUE(sameBytes(b.flash(kept, kSlotBytes), keptBytes)) << "kept image byte for byte";
        EXPECT_TRUE(sameBytes(b.flash(target, kSlotBytes), image)) << "the new image, complete";
        EXPECT_TRUE(sameBytes(b.flash(0, kSlot1), slice(flash, 0, kSlot1))) << "boot loader region";
        const auto check = b.exchange(req::code(0xA4), 8);
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(*check, resp::status(0xA4, 0)) << "slot 1 holds a matching image";

        // The model's verdict: the firmware ran without a guest error, fault or lock-up.
        const auto counters = b.ctl().counters();
        EXPECT_EQ(counters.at("guestErrors"), 0u);
        EXPECT_EQ(counters.at("cpuFaults"), 0u);
        EXPECT_EQ(counters.at("lockedUp"), 0u);
        EXPECT_FALSE(b.ctl().status().lockedUp);
    }
}

INSTANTIATE_TEST_SUITE_P(BothImages, ResumedUpload, ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto& info) {
                             return std::string(boardtest::busName(info.param));
                         });

}  // namespace

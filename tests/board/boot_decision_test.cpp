// The boot decision of the real boot loader images at every kind of restart: power-on, a board
// reset, the RESET command and an invalid PROBE, with the host holding its IRQ line low or not,
// and with slot 1 valid, damaged, erased or waiting for BOOT.
#include <gtest/gtest.h>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

enum class Slot { Valid, Damaged, Erased, ApWait };
enum class Restart { PowerOn, BoardReset, ResetCommand, InvalidProbe };

const char* slotName(Slot s) {
    switch (s) {
        case Slot::Valid:
            return "valid image";
        case Slot::Damaged:
            return "image with a wrong CRC";
        case Slot::Erased:
            return "erased slot";
        case Slot::ApWait:
            return "image waiting for BOOT";
    }
    return "?";
}

std::vector<uint8_t> slotImage(Slot s) {
    switch (s) {
        case Slot::Valid:
            return boardtest::appImage("sblapp_spi", 2048);
        case Slot::Damaged: {
            auto img = boardtest::appImage("sblapp_spi", 2048);
            img[0x700] ^= 0x01;  // padding inside the CRC range
            return img;
        }
        case Slot::Erased:
            return {};
        case Slot::ApWait:
            return boardtest::appImage("sblapp_spi", 2048, 1);
    }
    return {};
}

// A board whose boot loader is resident (reset with the IRQ line held low).
struct ResidentBoard {
    ResidentBoard(Bus bus, Slot slot) : board(bus, boardtest::flashWith(bus, slotImage(slot))) {
        board.resetHoldingIrq();
    }
    HostBoard board;
};

// Lets the restarted firmware come up: until the boot loader's LED turns on, or long enough
// for a started application to be running.
void settle(HostBoard& b, uint64_t since) {
    b.waitServing(since);
}

void restart(HostBoard& b, Restart how, bool holdIrq) {
    const uint64_t since = b.now();
    switch (how) {
        case Restart::PowerOn:
        case Restart::BoardReset:
            if (holdIrq) {
                b.resetHoldingIrq(how == Restart::BoardReset);
            } else if (how == Restart::PowerOn) {
                b.ctl().powerOnReset();
            } else {
                b.ctl().systemReset();
            }
            settle(b, since);
            return;
        case Restart::ResetCommand:
        case Restart::InvalidProbe: {
            const auto request = how == Restart::ResetCommand
                                     ? req::code(0xA2)
                                     : req::probe({0x04, 0x0E, 0x14, 0x19, 0x15, 0x38}, 0x01);
            if (holdIrq) {
                b.holdIrqLow(true);
            }
            ASSERT_TRUE(b.write(request));
            // No response: the boot loader restarts and its LED goes off, then on if it stays.
            settle(b, since);
            if (holdIrq) {
                b.holdIrqLow(false);
            }
            return;
        }
    }
}

class BootDecision : public ::testing::TestWithParam<Bus> {};

TEST_P(BootDecision, ResetsStartSlotOneOnlyWhenItsCheckAllowsAndTheLineIsHigh) {
    struct Case {
        Slot slot;
        Restart how;
        bool holdIrq;
        bool appStarts;
    } cases[] = {
        {Slot::Valid, Restart::PowerOn, false, true},
        {Slot::Valid, Restart::PowerOn, true, false},
        {Slot::Valid, Restart::BoardReset, false, true},
        {Slot::Valid, Restart::BoardReset, true, false},
        {Slot::Valid, Restart::ResetCommand, false, true},
        {Slot::Valid, Restart::ResetCommand, true, false},
        {Slot::Valid, Restart::InvalidProbe, false, true},
        {Slot::Damaged, Restart::PowerOn, false, false},
        {Slot::Damaged, Restart::ResetCommand, false, false},
        {Slot::Erased, Restart::PowerOn, false, false},
        {Slot::Erased, Restart::ResetCommand, false, false},
        {Slot::Erased, Restart::InvalidProbe, false, false},
        {Slot::ApWait, Restart::PowerOn, false, false},
        {Slot::ApWait, Restart::ResetCommand, false, false},
    };
    const char* restartNames[] = {"power-on", "board reset", "RESET command", "invalid PROBE"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(slotName(c.slot)) + ", " + restartNames[static_cast<int>(c.how)] +
                     (c.holdIrq ? ", IRQ line held low" : ", IRQ line high"));
        ResidentBoard rb(GetParam(), c.slot);
        HostBoard& b = rb.board;
        ASSERT_TRUE(b.resident()) << "resident before the restart";
        const uint64_t since = b.now();
        restart(b, c.how, c.holdIrq);
        if (c.appStarts) {
            EXPECT_TRUE(b.ledBlinks()) << "the application blinks its LED";
            EXPECT_FALSE(b.resident()) << "nobody answers in the application's place";
        } else {
            EXPECT_TRUE(b.resident()) << "the boot loader answers";
            const auto led = b.ctl().pinRecord(HostBoard::kLedPin, since);
            ASSERT_FALSE(led.empty());
            EXPECT_FALSE(led.back().level) << "boot loader LED on";
            if (c.how != Restart::PowerOn) {
                // It really restarted: the LED went off during the reset-time check.
                bool wentOff = false;
                for (const auto& e : led) {
                    wentOff = wentOff || e.level;
                }
                EXPECT_TRUE(wentOff);
            }
            const auto check = b.exchange(req::code(0xA4), 8);
            ASSERT_TRUE(check.has_value());
            EXPECT_EQ(*check, resp::status(0xA4, boardtest::slotCheckWord(b.flash())));
        }
    }
}

TEST_P(BootDecision, BootStartsSlotOneWithoutAResponse) {
    for (Slot slot : {Slot::Valid, Slot::ApWait}) {
        SCOPED_TRACE(slotName(slot));
        ResidentBoard rb(GetParam(), slot);
        HostBoard& b = rb.board;
        ASSERT_TRUE(b.resident());
        ASSERT_TRUE(b.write(req::code(0xA3)));
        EXPECT_FALSE(b.waitIrq(HostBoard::kSilenceWait)) << "BOOT has no response";
        EXPECT_TRUE(b.ledBlinks());
        EXPECT_FALSE(b.resident());
    }
}

TEST_P(BootDecision, ValidProbeKeepsTheBootLoaderServing) {
    ResidentBoard rb(GetParam(), Slot::Valid);
    HostBoard& b = rb.board;
    const uint64_t since = b.now();
    const auto r = b.exchange(req::probe({0x04, 0x0E, 0x14, 0x19, 0x15, 0x38}), 4);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, resp::header(0xA5, 0));
    EXPECT_TRUE(b.resident());
    EXPECT_TRUE(b.ctl().pinRecord(HostBoard::kLedPin, since).empty()) << "no restart";
}

// The SPI image (IRQ line P0_14) and the I2C image (IRQ line P0_15) decide alike.
INSTANTIATE_TEST_SUITE_P(BothTransports, BootDecision, ::testing::Values(Bus::Spi, Bus::I2c),
                         [](const auto& info) {
                             return std::string(boardtest::busName(info.param));
                         });

}  // namespace

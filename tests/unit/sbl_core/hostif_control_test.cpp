// RESET, BOOT, CHECK_IMAGE and PROBE: the commands that leave the exchange or report on slot 1.
#include "core_fixture.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

// Each test starts from erased flash, so slot 1 holds only what the test programs. A command that
// leaves the exchange surfaces here as a C++ exception, hal::ResetRequested or hal::AppStarted,
// which expectLeaves turns into a checkable value.
class ControlTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        eraseAllFlash();
    }
    // Runs a request that must not come back; checks that no response was prepared.
    template <typename E>
    E expectLeaves(const Bytes& request) {
        std::memcpy(recvBuff.buffer, request.data(), request.size());
        recvBuff.bytes = static_cast<uint32_t>(request.size());
        // A nonzero marker: the 0 expected in the catch must have been stored during this call,
        // before the handler left.
        sendBuff.bytes = 77;
        try {
            // An exception of a type other than E is not caught here and fails the test by
            // escaping.
            processHostIfPacket(&recvBuff, &sendBuff);
        } catch (const E& e) {
            EXPECT_EQ(sendBuff.bytes, 0u);
            EXPECT_EQ(g_spiTxPending, 0u);
            EXPECT_TRUE(irqLineHigh()) << "no IRQ for a command that does not return";
            return e;
        }
        // Reached only when the call came back. ADD_FAILURE is used because the fatal assertions
        // need a void function; the default-made E lets the caller carry on.
        ADD_FAILURE() << "the command returned";
        return E{};
    }
};

// The refusal is an answered command: a 4-byte header with length 4 in its third byte, then the
// status in little-endian order.
Bytes bootRefused() {
    Bytes b{0x55, 0xA3, 4, 0, 0, 0, 0, 0};
    putLe32(b, 4, SL_ERR_CRC_OR_RANGE);
    return b;
}

TEST_F(ControlTest, ResetRequestsASystemReset) {
    expectLeaves<hal::ResetRequested>({SH_CMD_RESET});
    EXPECT_TRUE(chip.resetRequested());
}

TEST_F(ControlTest, ProbeTable) {
    struct Case {
        const char* what;
        Bytes request;
        bool valid;
        int selectedSpi;
    };
    Bytes badSum = probeRequest(SL_SPI0, 0x0E);
    badSum[7] ^= 0x40;
    // The record an image would carry (img_type 0): its checksum leaves out the 0xA5.
    Bytes imageSum = probeRequest(SL_SPI0, 0x0E);
    // The checksum is an XOR, so applying 0xA5 once more takes it out of the sum.
    imageSum[7] ^= 0xA5;
    // The IRQ byte holds the port above bit 4 and the pin in the low five bits: 0x31 is 1 * 32 +
    // 17, P1_17. The next value, 0x32, is already refused, and 0x40 would be port 2.
    const Case cases[] = {
        {"SPI0", probeRequest(SL_SPI0, 0x0E), true, 1},
        {"SPI1", probeRequest(SL_SPI1, 0x0E), true, 1},
        {"I2C0 on P0_15", probeRequest(SL_I2C0, 0x0F), true, 0},
        {"AUTO with IRQ on P1_17", probeRequest(SL_AUTO, 0x31), true, 0},
        {"wrong checksum", badSum, false, 0},
        {"checksum without the 0xA5", imageSum, false, 0},
        {"ifSel 6", probeRequest(6, 0x0E), false, 0},
        {"IRQ on P1_18", probeRequest(SL_SPI0, 0x32), false, 0},
        {"IRQ on port 2", probeRequest(SL_SPI0, 0x40), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An answered probe leaves the line low, a transmission pending and perhaps an SPI
        // selected. Without this reset a refused case after it would fail on old state.
        slIfConfig.selectedHostSpi = 0;
        Hostif_DeAssertIRQ();
        g_spiTxPending = 0;
        if (c.valid) {
            EXPECT_EQ(exchange(c.request), (Bytes{0x55, 0xA5, 0, 0}));
            EXPECT_FALSE(irqLineHigh());
        } else {
            // A refused probe gets no error response; it ends in a system reset.
            expectLeaves<hal::ResetRequested>(c.request);
        }
        EXPECT_EQ(slIfConfig.selectedHostSpi, c.selectedSpi);
        // The boot loader keeps serving its own interface whatever the probe selects.
        EXPECT_EQ(slIfConfig.ifSel, uint32_t{SL_SPI0});
    }
}

TEST_F(ControlTest, BootStartsAnImageThatPassesTheChecks) {
    struct Case {
        const char* what;
        uint8_t imgType;
        bool stamp;
    };
    const Case cases[] = {
        {"IMG_NORMAL", IMG_NORMAL, true},
        {"IMG_AP_WAIT waits for exactly this", IMG_AP_WAIT, true},
        {"IMG_NO_CRC", IMG_NO_CRC, true},
        {"unstamped header (crc_len 0)", IMG_NORMAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageParams params;
        params.imgType = c.imgType;
        params.stamp = c.stamp;
        // Stack pointer and entry point vary with the image type, so values kept from a case of
        // another type would show. The factor 2 leaves bit 0 of pc set, as Thumb code needs.
        params.sp = 0x10001F00 + c.imgType * 16;
        params.pc = 0x2101 + c.imgType * 2;
        putFlash(SL_BOOTAPP_ADDR1, makeImage(params));
        const hal::AppStarted started = expectLeaves<hal::AppStarted>({SH_CMD_BOOT});
        EXPECT_EQ(started.sp, params.sp);
        EXPECT_EQ(started.pc, params.pc);
        // Restore what the clean-up switched off, for the next case.
        SetUp();
    }
}

TEST_F(ControlTest, BootRefusesAnImageThatFailsTheChecks) {
    const Bytes good = makeImage({});
    Bytes badMarker = good;
    badMarker[0x100] = 0xA4;
    Bytes badPins = good;
    badPins[0x10B] ^= 1;  // pin-setup checksum
    Bytes badIfSel = good;
    badIfSel[0x105] = 7;
    // Replaces SL_SPI0's share of the XOR with that of 7.
    badIfSel[0x10B] ^= 7 ^ SL_SPI0;  // checksum kept right
    Bytes badCrc = good;
    // Offset 0x200 lies behind the header but inside the CRC's range, so marker and pin setup stay
    // intact.
    badCrc[0x200] ^= 0x20;
    struct Case {
        const char* what;
        Bytes image;
    };
    // The erased slot passes checkAppCRC, since its length and CRC words are both 0xFFFFFFFF; its
    // refusal has to come from another check.
    const Case cases[] = {
        {"erased slot", Bytes(0x200, 0xFF)}, {"wrong marker", badMarker},
        {"pin-setup checksum", badPins},     {"ifSel out of range", badIfSel},
        {"image CRC mismatch", badCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eraseAllFlash();
        putFlash(SL_BOOTAPP_ADDR1, c.image);
        Hostif_DeAssertIRQ();
        EXPECT_EQ(exchange({SH_CMD_BOOT}), bootRefused());
        EXPECT_FALSE(irqLineHigh()) << "the refusal is answered";
    }
}

TEST_F(ControlTest, CheckImageReportsTheCheckWordOfSlot1) {
    Bytes img = makeImage({});
    putFlash(SL_BOOTAPP_ADDR1, img);
    EXPECT_EQ(exchange({SH_CMD_CHECK_IMAGE}), (Bytes{0x55, 0xA4, 4, 0, 0, 0, 0, 0}));
    // A damaged image reports the CRC that the check computed.
    img[0x300] ^= 0x01;
    putFlash(SL_BOOTAPP_ADDR1, img);
    // The reference skips the crc_value word, as the check itself does, so the stale stamp in the
    // damaged image does not affect it.
    const uint32_t computed = refSlotCrc(chip.flash(), SL_BOOTAPP_ADDR1, 0x800);
    Bytes expect{0x55, 0xA4, 4, 0, 0, 0, 0, 0};
    putLe32(expect, 4, computed);
    EXPECT_EQ(exchange({SH_CMD_CHECK_IMAGE}), expect);
    // Slot 2 plays no part.
    putFlash(SL_BOOTAPP_ADDR2, Bytes(0x200, 0x00));
    EXPECT_EQ(exchange({SH_CMD_CHECK_IMAGE}), expect);
}

}  // namespace
}  // namespace coretest

// Dispatch: table lookup by code and length, the response header and length, the IRQ line and
// the re-arm, and what an unaccepted request leaves behind.
#include "core_fixture.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

class DispatchTest : public CoreTest {};

TEST_F(DispatchTest, CommandTableInOrder) {
    const struct {
        uint16_t cmd, size;
        CMD_DOCMD_T fn;
    } want[] = {
        {0xA0, 1, doCmdWhoAmI},        {0xA1, 1, doCmdGetVersion},   {0xA2, 1, doCmdReset},
        {0xA3, 1, doCmdBoot},          {0xA4, 1, doCmdCheckImage},   {0xA5, 8, doCmdProbe},
        {0xA6, 520, doCmdWriteBlock},  {0xA7, 4, doCmdReadBlock},    {0xA8, 4, doCmdSectorErase},
        {0xA9, 4, doCmdPageErase},     {0xAA, 72, doCmdPageWrite},   {0xAB, 4, doCmdPageRead},
        {0xAC, 0, doCmdWriteSubBlock}, {0xAD, 4, doCmdReadSubBlock},
    };
    ASSERT_EQ(std::size(want), SL_CMD_COUNT);
    for (size_t i = 0; i < SL_CMD_COUNT; ++i) {
        EXPECT_EQ(g_CmdHdlr[i].cmd, want[i].cmd) << i;
        EXPECT_EQ(g_CmdHdlr[i].cmd_param_size, want[i].size) << i;
        EXPECT_EQ(g_CmdHdlr[i].doCmd, want[i].fn) << i;
    }
}

TEST_F(DispatchTest, ExactResponsesOfTheSimpleCommands) {
    eraseAllFlash();  // CHECK_IMAGE of an erased slot reports 0
    struct Case {
        Bytes request;
        Bytes response;
    };
    const Case cases[] = {
        {{0xA0}, {0x55, 0xA0, 0x00, 0x00}},
        {{0xA1}, {0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}},
        {{0xA4}, {0x55, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {probeRequest(SL_SPI0, 0x0E), {0x55, 0xA5, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cmd " << std::hex << int{c.request[0]});
        g_spiTxPending = 0;
        markRearm();
        EXPECT_EQ(exchange(c.request), c.response);
        EXPECT_EQ(g_spiTxPending, 1u);
        EXPECT_TRUE(rearmedSinceMark());
        EXPECT_FALSE(irqLineHigh()) << "IRQ line asserted for the response";
    }
}

TEST_F(DispatchTest, IrqLineReleasedBeforeTheHandlerAndAssertedAfterTheRearm) {
    // Line low from an earlier response; a new request releases it first.
    Hostif_AssertIRQ();
    chip.clearPinRecord();
    exchange({SH_CMD_WHO_AM_I});
    std::vector<bool> levels;
    for (const chip::PinChange& ch : chip.pinRecord()) {
        if (ch.pin == kIrqPin) {
            levels.push_back(ch.level);
        }
    }
    EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

TEST_F(DispatchTest, UnacceptedRequestsGetNoResponse) {
    struct Case {
        const char* what;
        Bytes request;
    };
    const Case cases[] = {
        {"2-byte BOOT", {0xA3, 0x00}},
        {"8-byte BOOT with an address", {0xA3, 0, 0, 0, 0, 0x20, 0, 0}},
        {"8-byte CHECK_IMAGE with an address", {0xA4, 0, 0, 0, 0, 0x20, 0, 0}},
        {"bulk erase 0xAE", {0xAE}},
        {"secure mode 0xAF", {0xAF, 0, 0, 0}},
        {"5-byte READ_BLOCK", {0xA7, 0, 0x10, 0, 0}},
        {"3-byte READ_BLOCK", {0xA7, 0, 0x10}},
        {"519-byte WRITE_BLOCK", Bytes(519, 0xA6)},
        {"71-byte PAGE_WRITE", Bytes(71, 0xAA)},
        {"7-byte PROBE", {0xA5, 4, 0x0E, 0, 0, 0, 0}},
        {"0x00", {0x00}},
        {"0x55 (a response echoed back)", {0x55, 0xA0, 0, 0}},
        {"empty transfer", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A previous response in the buffer.
        exchange({SH_CMD_GET_VERSION});
        Hostif_DeAssertIRQ();  // the host's read released the line
        g_spiTxPending = 0;
        const Bytes before = sendBufferPrefix(SL_HOSTIFBUFFSIZE);
        markRearm();
        EXPECT_TRUE(exchange(c.request).empty());
        EXPECT_EQ(sendBuff.bytes, 0u);
        EXPECT_EQ(sendBufferPrefix(SL_HOSTIFBUFFSIZE), before) << "no header written";
        EXPECT_EQ(g_spiTxPending, 0u);
        EXPECT_TRUE(rearmedSinceMark()) << "the transport is re-armed anyway";
        EXPECT_TRUE(irqLineHigh());
    }
}

TEST_F(DispatchTest, EmptyTransferIsNotTakenFromAStaleCodeByte) {
    // The buffer still starts with a WRITE_SUBBLOCK code from an earlier request, but nothing
    // arrived this time.
    recvBuff.buffer[0] = SH_CMD_WRITE_SUBBLOCK;
    recvBuff.bytes = 0;
    processHostIfPacket(&recvBuff, &sendBuff);
    EXPECT_EQ(sendBuff.bytes, 0u);
    EXPECT_TRUE(irqLineHigh());
}

TEST_F(DispatchTest, OversizedCountIsNotAccepted) {
    recvBuff.buffer[0] = SH_CMD_WRITE_SUBBLOCK;
    recvBuff.bytes = SL_HOSTIFBUFFSIZE + 4;
    processHostIfPacket(&recvBuff, &sendBuff);
    EXPECT_EQ(sendBuff.bytes, 0u);
}

TEST_F(DispatchTest, ShortResponsesLeaveTheEarlierBytesBehind) {
    putFlash(0, pattern(SL_FLASH_BLOCK_SZ, 1));
    const Bytes block = exchange(shortRequest(SH_CMD_READ_BLOCK, 0, 0));
    ASSERT_EQ(block.size(), 524u);
    const Bytes who = exchange({SH_CMD_WHO_AM_I});
    EXPECT_EQ(who, (Bytes{0x55, 0xA0, 0, 0}));
    // Bytes 4.. still hold the block data and CRC of the READ_BLOCK response.
    Bytes expect = block;
    std::copy(who.begin(), who.end(), expect.begin());
    EXPECT_EQ(sendBufferPrefix(524), expect);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

TEST_F(DispatchTest, HostifInitSelectsSpi0AndTheIrqLineOnP0_14) {
    slIfConfig = SL_IFCONFIG_T{};
    slIfConfig.hostSckPortPin = SL_PORTPIN_T{1, 2};
    Hostif_Init();
    EXPECT_EQ(slIfConfig.ifSel, uint32_t{SL_SPI0});
    EXPECT_EQ(slIfConfig.hostIrqPortPin.port, 0);
    EXPECT_EQ(slIfConfig.hostIrqPortPin.pin, 14);
    // Nothing else is set up here.
    EXPECT_EQ(slIfConfig.hostSckPortPin.pin, 2);
    EXPECT_EQ(slIfConfig.pI2C, nullptr);
}

TEST_F(DispatchTest, WithoutAnIrqPinTheLineIsNeverMoved) {
    struct Step {
        const char* what;
        void (*run)();
    };
    const Step steps[] = {
        {"assert", [] { Hostif_AssertIRQ(); }},
        {"de-assert", [] { Hostif_DeAssertIRQ(); }},
    };
    for (bool startHigh : {true, false}) {
        // The line as an earlier owner left it, then the IRQ pin is unassigned.
        slIfConfig.hostIrqPortPin = SL_PORTPIN_T{0, 14};
        startHigh ? Hostif_DeAssertIRQ() : Hostif_AssertIRQ();
        slIfConfig.hostIrqPortPin = SL_PORTPIN_T{0, SL_PORTPIN_NONE};
        chip.clearPinRecord();
        for (const Step& st : steps) {
            st.run();
        }
        // A whole answered exchange does not move it either.
        EXPECT_EQ(exchange({SH_CMD_WHO_AM_I}), (Bytes{0x55, 0xA0, 0, 0}));
        EXPECT_TRUE(chip.pinRecord().empty()) << (startHigh ? "high" : "low");
        EXPECT_EQ(irqLineHigh(), startHigh);
    }
}

}  // namespace
}  // namespace coretest

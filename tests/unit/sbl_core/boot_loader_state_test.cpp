// The boot loader's variables as one block on the host build: every one of them lies in it, a
// clear puts each back to its start value, and a saved block comes back as a whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FlashPrg.h"
#include "sbl_state.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "sl_main.h"
#include "system.h"

namespace {

struct Var {
    const char* name;
    void* addr;
    size_t size;
    uint32_t start;  // value of the first word at a start (the rest of the variable is zero)
};

template <typename T>
Var var(const char* name, T& v, uint32_t start) {
    return {name, const_cast<void*>(static_cast<const volatile void*>(&v)), sizeof v, start};
}
#define VAR(v, start) var(#v, v, start)
// The boot loader image's variables in RAM (its data and bss) that this program links.
const Var kVars[] = {
    VAR(recvBuff, 0),
    VAR(sendBuff, 0),
    VAR(buffXferPending, 0),
    VAR(g_spiTxPending, 0),
    VAR(slIfConfig, 0),
    VAR(g_SubBlockWrData, 0),
    VAR(g_SubBlockWrOffset, 0),
    VAR(FW_INDEX, 0),
    VAR(g_slotChoiceMade, 0),
    VAR(pValCRC, 0),
    VAR(App_CRC_Flag1, 0),
    VAR(spiSlaveXfer, 0),
    VAR(savedPort, 0),
    VAR(i2csCallBacks, 0),
    VAR(buffSendIndex, 0),
    VAR(IAP, 0),
    VAR(fro_clk, 15000000),
    VAR(fro_div_clk, 7500000),
    VAR(lposc_clk, 1000000),
    VAR(main_clk, 15000000),
    VAR(system_ahb_clk, 15000000),
};
#undef VAR

std::vector<uint8_t> startBytes(const Var& v) {
    std::vector<uint8_t> b(v.size, 0);
    std::memcpy(b.data(), &v.start, v.size < 4 ? v.size : 4);
    return b;
}

std::vector<uint8_t> bytesOf(const Var& v) {
    const uint8_t* p = static_cast<const uint8_t*>(v.addr);
    return std::vector<uint8_t>(p, p + v.size);
}

class BootLoaderState : public ::testing::Test {
  protected:
    void TearDown() override { qvt_test::clearBootLoaderState(); }
};

TEST_F(BootLoaderState, EveryVariableLiesInTheBlock) {
    const hal::StateBlock b = hal::sblState();
    ASSERT_NE(b.data, nullptr);
    const uintptr_t lo = reinterpret_cast<uintptr_t>(b.data);
    for (const Var& v : kVars) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(v.addr);
        EXPECT_TRUE(a >= lo && a + v.size <= lo + b.size) << v.name;
    }
}

TEST_F(BootLoaderState, ClearPutsEveryVariableBackToItsStartValue) {
    for (const Var& v : kVars) {
        std::memset(v.addr, 0x5A, v.size);
    }
    qvt_test::clearBootLoaderState();
    for (const Var& v : kVars) {
        EXPECT_EQ(bytesOf(v), startBytes(v)) << v.name;
    }
}

TEST_F(BootLoaderState, ASavedStateComesBackAsAWhole) {
    qvt_test::clearBootLoaderState();
    FW_INDEX = 1;
    g_slotChoiceMade = 1;
    g_SubBlockWrOffset = 128;
    App_CRC_Flag1 = 1;
    recvBuff.bytes = 17;
    main_clk = 30000000;
    const qvt_test::BootLoaderState saved = qvt_test::saveBootLoaderState();
    EXPECT_EQ(saved.size(), hal::sblState().size);

    qvt_test::clearBootLoaderState();
    EXPECT_EQ(FW_INDEX, 0);
    EXPECT_EQ(main_clk, 15000000u);

    qvt_test::restoreBootLoaderState(saved);
    EXPECT_EQ(FW_INDEX, 1);
    EXPECT_EQ(g_slotChoiceMade, 1);
    EXPECT_EQ(g_SubBlockWrOffset, 128);
    EXPECT_EQ(App_CRC_Flag1, 1u);
    EXPECT_EQ(recvBuff.bytes, 17);
    EXPECT_EQ(main_clk, 30000000u);
    EXPECT_EQ(qvt_test::saveBootLoaderState(), saved);
}

}  // namespace

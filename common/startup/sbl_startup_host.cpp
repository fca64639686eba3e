// Start-up of the boot loader on the host build: the same entries as the target's start-up
// (Reset_Handler, secondaryLoaderAppEntry), for tests that run the boot flow against the chip
// model.
//
// The target re-initialises its variables from the image's data and bss sections at every start.
// The host cannot re-run static initialisation, so the boot loader's shared state is put back
// to the values the image starts with here, member by member. The stack switch of the target has
// no host counterpart: the restart on entry from an application runs main on the caller's
// stack, which ends in one of the HAL's exceptions like every path that does not return.
#include <stdint.h>

#include <cstdlib>
#include <cstring>

#include "qvt_hal.h"
#include "sl_app_entry.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "sl_main.h"
#include "sl_protocol.h"
#include "system.h"

// main of sl_main, renamed for the host build.
int sbl_main(void);

namespace {

void clearPacket(SL_HOSTIF_PACKET_T& p) {
    p.bytes = 0;
    std::memset(p.buffer, 0, sizeof(p.buffer));
}

void initVariables(void) {
    clearPacket(recvBuff);
    clearPacket(sendBuff);
    buffXferPending = 0;
    g_spiTxPending = 0;
    slIfConfig.selectedHostSpi = 0;
    slIfConfig.ifSel = 0;
    slIfConfig.pI2C = nullptr;
    slIfConfig.pSPI = nullptr;
    slIfConfig.hostIrqPortPin = {0, 0};
    slIfConfig.hostSckPortPin = {0, 0};
    slIfConfig.hostMisoPortPin = {0, 0};
    slIfConfig.hostMosiPortPin = {0, 0};
    slIfConfig.hostSselPortPin = {0, 0};
    std::memset(g_SubBlockWrData, 0, sizeof(g_SubBlockWrData));
    g_SubBlockWrOffset = 0;
    FW_INDEX = 0;
    g_slotChoiceMade = 0;
    pValCRC = 0;
    App_CRC_Flag1 = 0;
    spiSlaveXfer = SPIS_XFER_T{};
    savedPort = nullptr;
    for (I2CS_XFER_T& cb : i2csCallBacks) {
        cb = I2CS_XFER_T{};
    }
    buffSendIndex = 0;
}

[[noreturn]] void runMain(void) {
    initVariables();
    sbl_main();
    // main never returns on the chip; reaching this is a broken invariant of the host build.
    std::abort();
}

void setStartReason(uint8_t reason) {
    *QVT_ADDR(volatile uint8_t, SL_ADDRESS_APPCALLEDFL) = reason;
}

}  // namespace

void Reset_Handler(void) {
    SystemInit();
    setStartReason(SL_APPCALLEDFL_RESET);
    runMain();
}

void secondaryLoaderAppEntry(void) {
    setStartReason(SL_APPCALLEDFL_APP);
    SystemInit();
    runMain();
}

// The boot loader's module state on the host build, for the tests, the fuzzer and the figures
// that run its command processor or transports against the chip model: the variables as a start
// leaves them, and the host interface set up as main sets it up before its service loop.
//
// Header-only, so that each user links just the boot loader libraries it already needs.
#pragma once

#include <cstring>

#include "gpio.h"
#include "sl_crc_check.h"
#include "sl_hostif.h"
#include "sl_hostif_i2c.h"
#include "sl_hostif_spi.h"
#include "sl_main.h"

namespace qvt_test {

// Module variables as after a start (zero-initialised RAM): packet buffers and flags, interface
// configuration, sub-block and slot state, and the transports' transfer records.
inline void clearBootLoaderState() {
    std::memset(&recvBuff, 0, sizeof recvBuff);
    std::memset(&sendBuff, 0, sizeof sendBuff);
    buffXferPending = 0;
    g_spiTxPending = 0;
    slIfConfig = SL_IFCONFIG_T{};
    std::memset(g_SubBlockWrData, 0, sizeof g_SubBlockWrData);
    g_SubBlockWrOffset = 0;
    FW_INDEX = 0;
    g_slotChoiceMade = 0;
    pValCRC = 0;
    spiSlaveXfer = SPIS_XFER_T{};
    savedPort = nullptr;
    for (I2CS_XFER_T& x : i2csCallBacks) {
        x = I2CS_XFER_T{};
    }
    buffSendIndex = 0;
}

// What main does before the service loop, with the image's transport binding: GPIO on, host
// interface and transport set up, the IRQ line (P0_14) an output and released, the first
// transfer armed.
inline void startHostInterface() {
    GPIOInit();
    Hostif_Init();
    hostIfTransportSetup();
    GPIOSetDir(0, 14, 1);
    Hostif_DeAssertIRQ();
    hostIfTransportStart();
}

}  // namespace qvt_test

// The variant's command-processor steps, linked in place of sbl/'s: start-up state without an
// interface or IRQ pin, the access rules of the key area checked before every handler, the SPI
// re-arm only while SPI is chosen, PROBE taking the pins, WRITE_BLOCK without a slot choice and
// WRITE_SUBBLOCK answered with the header alone on success.
#include "sl_flash.h"
#include "sl_hostif.h"
#include "sl_hostif_packet.h"
#include "sl_hostif_spi.h"
#include "sl_pin_manager.h"
#include "vl_access.h"
#include "vl_secure.h"
#include "vl_transport.h"

namespace {

uint16_t doCmdRefused(SL_HOSTIF_PACKET_T*, SL_HOSTIF_PACKET_T* pToHost) {
    return hostif::answerStatus(pToHost, SL_ERR_CRC_OR_RANGE);
}

}  // namespace

namespace {

// The SPI slave is re-armed only while an SPI interface is being served.
void rearmChosenSpi(void) {
    if (slIfConfig.selectedHostSpi == 1) {
        startHostIfSPI();
    }
}

}  // namespace

void (*const g_hostIfRearm)(void) = rearmChosenSpi;

void Hostif_Init(void) {
    slIfConfig.ifSel = SL_AUTO;
    vlNoPin(&slIfConfig.hostIrqPortPin);
}

void processHostIfPacket(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    pToHost->bytes = 0;
    const CMD_HANDLER_T* accepted = findCmdHandler(pFromHost);
    if (accepted != nullptr) {
        const CMD_HANDLER_T refused = {accepted->cmd, 0, doCmdRefused};
        const bool refuse = vlRequestRefused(pFromHost->buffer, pFromHost->bytes,
                                             static_cast<VL_KEY_STATE_T>(g_keyState));
        runCmdHandler(refuse ? &refused : accepted, pFromHost, pToHost);
    }
    g_hostIfRearm();
    if (accepted != nullptr) {
        Hostif_AssertIRQ();
    }
}

uint16_t doCmdProbe(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T*) {
    const SL_PINSETUP_T* setup = reinterpret_cast<const SL_PINSETUP_T*>(pFromHost->buffer);
    if (!pinCheckValidHostif(setup)) {
        NVIC_SystemReset();
    }
    vlTakePins(setup);
    vlIrqLineToOutput();
    if (setup->ifSel == SL_SPI0 || setup->ifSel == SL_SPI1) {
        slIfConfig.selectedHostSpi = 1;
        setupMuxingSPIMiso(setup->ifSel == SL_SPI1 ? 1 : 0);
    } else {
        slIfConfig.selectedHostSpi = 0;
    }
    return 0;
}

uint16_t doCmdWriteBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    const CmdRWBlockParam_t* req = reinterpret_cast<const CmdRWBlockParam_t*>(pFromHost->buffer);
    uint32_t status = SL_ERR_CRC_OR_RANGE;
    // The CRC covers the bytes as received, encrypted in secure mode.
    if (hostif::requestCrcOk(pFromHost, req->crc_check == SH_RW_PARAM_SKIP_CRC)) {
        status = flashWriteBlock(req->data, req->block_nr);
    }
    return hostif::answerWriteStatus(pToHost, status);
}

uint16_t doCmdWriteSubBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    return hostif::answerIfFailed(pToHost, subBlockWrite(pFromHost));
}

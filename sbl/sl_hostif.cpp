// Host-interface command processor: the command table and its lookup, the handlers that every
// boot loader build shares, the sub-block accumulator, the service loop and the host IRQ line.
// Requests are read and responses built in place in the packet buffers.
//
// The handlers and steps that a build may replace live in files of their own, so that an image
// links either the one here in sbl/ or its own: Hostif_Init (sl_hostif_init), processHostIfPacket
// (sl_hostif_dispatch), doCmdProbe (sl_cmd_probe), doCmdWriteBlock with the slot choice
// (sl_cmd_write_block), doCmdWriteSubBlock's answer (sl_cmd_write_subblock).
#include "sl_hostif.h"

#include "gpio.h"
#include "qvt_hal.h"
#include "sl_crc_check.h"
#include "sl_flash.h"
#include "sl_hostif_packet.h"
#include "sl_main.h"
#include "sl_pin_manager.h"

QVT_SBL_STATE SL_HOSTIF_PACKET_T recvBuff;
QVT_SBL_STATE SL_HOSTIF_PACKET_T sendBuff;
QVT_SBL_STATE volatile int buffXferPending;
QVT_SBL_STATE volatile uint32_t g_spiTxPending;
QVT_SBL_STATE SL_IFCONFIG_T slIfConfig;

alignas(4) QVT_SBL_STATE uint8_t g_SubBlockWrData[SL_FLASH_BLOCK_SZ];
QVT_SBL_STATE uint16_t g_SubBlockWrOffset;

const CMD_HANDLER_T g_CmdHdlr[SL_CMD_COUNT] = {
    {SH_CMD_WHO_AM_I, 1, doCmdWhoAmI},
    {SH_CMD_GET_VERSION, 1, doCmdGetVersion},
    {SH_CMD_RESET, 1, doCmdReset},
    {SH_CMD_BOOT, 1, doCmdBoot},
    {SH_CMD_CHECK_IMAGE, 1, doCmdCheckImage},
    {SH_CMD_PROBE, SH_PROBE_LEN, doCmdProbe},
    {SH_CMD_WRITE_BLOCK, sizeof(CmdRWBlockParam_t), doCmdWriteBlock},
    {SH_CMD_READ_BLOCK, 4, doCmdReadBlock},
    {SH_CMD_SECTOR_ERASE, sizeof(CmdEraseSectorParam_t), doCmdSectorErase},
    {SH_CMD_PAGE_ERASE, 4, doCmdPageErase},
    {SH_CMD_PAGE_WRITE, sizeof(CmdRWPageParam_t), doCmdPageWrite},
    {SH_CMD_PAGE_READ, 4, doCmdPageRead},
    {SH_CMD_WRITE_SUBBLOCK, 0, doCmdWriteSubBlock},
    {SH_CMD_READ_SUBBLOCK, 4, doCmdReadSubBlock},
};

namespace {

using namespace hostif;

// Smallest sub-block write: header and CRC around no data.
inline constexpr uint32_t SL_SUBBLOCK_OVERHEAD = 8;

// Completes a data response of `dataBytes` behind the header: the length field counts header,
// data and CRC, and the CRC covers the header with that length and the data.
uint16_t answerData(SL_HOSTIF_PACKET_T* pToHost, uint32_t dataBytes) {
    const uint16_t length =
        static_cast<uint16_t>(SH_RESP_HEADER_SIZE + dataBytes + SH_RESP_CRC32_SZ);
    header(pToHost)->length = length;
    const uint32_t covered = SH_RESP_HEADER_SIZE + dataBytes;
    words(pToHost)[covered / 4] = computeCrc32(words(pToHost), covered);
    return length;
}

// A read's answer: the data response on success, else the status.
uint16_t answerRead(SL_HOSTIF_PACKET_T* pToHost, uint32_t status, uint32_t dataBytes) {
    return status != 0 ? answerStatus(pToHost, status) : answerData(pToHost, dataBytes);
}

// Forward word copy; the ranges may overlap when dst lies below src.
void copyWords(uint32_t* dst, const uint32_t* src, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) {
        dst[i] = src[i];
    }
}

void driveIrqLine(uint32_t level) {
    const SL_PORTPIN_T irq = slIfConfig.hostIrqPortPin;
    if (irq.pin != SL_PORTPIN_NONE) {
        GPIOSetBitValue(irq.port, irq.pin, level);
    }
}

}  // namespace

[[gnu::noinline]] void NVIC_SystemReset(void) {
    hal_systemReset();
}

// ---- Host IRQ line ----------------------------------------------------------------------------

void Hostif_AssertIRQ(void) {
    driveIrqLine(0);
}

void Hostif_DeAssertIRQ(void) {
    driveIrqLine(1);
}

// ---- Dispatch and service loop ----------------------------------------------------------------

bool hostIfPacketPending(void) {
    const int pending = buffXferPending;
    buffXferPending = 0;
    return pending != 0;
}

const CMD_HANDLER_T* findCmdHandler(const SL_HOSTIF_PACKET_T* pFromHost) {
    const uint32_t bytes = pFromHost->bytes;
    // An empty transfer carries no command code; a count beyond the buffer cannot be a request.
    if (bytes != 0 && bytes <= SL_HOSTIFBUFFSIZE) {
        const uint8_t code = pFromHost->buffer[0];
        for (const CMD_HANDLER_T& entry : g_CmdHdlr) {
            if (entry.cmd == code && (entry.cmd_param_size == 0 || entry.cmd_param_size == bytes)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

void runCmdHandler(const CMD_HANDLER_T* accepted, SL_HOSTIF_PACKET_T* pFromHost,
                   SL_HOSTIF_PACKET_T* pToHost) {
    // Any other command breaks a sub-block sequence: the partly collected block is dropped.
    if (accepted->cmd != SH_CMD_WRITE_SUBBLOCK) {
        g_SubBlockWrOffset = 0;
    }
    CmdResponse_t* hdr = header(pToHost);
    hdr->sop = CFG_BOOT_WHO_AM_I;
    hdr->cmd = static_cast<uint8_t>(accepted->cmd);
    GPIOSetDir(slIfConfig.hostIrqPortPin.port, slIfConfig.hostIrqPortPin.pin, 1);
    Hostif_DeAssertIRQ();
    const uint16_t length = accepted->doCmd(pFromHost, pToHost);
    hdr->length = length;
    pToHost->bytes = length + SH_RESP_HEADER_SIZE;
    g_spiTxPending = 1;
}

void runHostIfServiceLoop(HOSTIF_POLL_T pollStep, int busNum) {
    serveHostIf(pollStep, busNum);
}

// ---- Handlers ---------------------------------------------------------------------------------

uint16_t doCmdWhoAmI(SL_HOSTIF_PACKET_T*, SL_HOSTIF_PACKET_T*) {
    return 0;
}

uint16_t doCmdGetVersion(SL_HOSTIF_PACKET_T*, SL_HOSTIF_PACKET_T* pToHost) {
    pToHost->buffer[SH_RESP_HEADER_SIZE] = CFG_MAJOR_VERSION;
    pToHost->buffer[SH_RESP_HEADER_SIZE + 1] = CFG_MINOR_VERSION;
    return SH_RESP_VERSION_SZ;
}

uint16_t doCmdReset(SL_HOSTIF_PACKET_T*, SL_HOSTIF_PACKET_T*) {
    NVIC_SystemReset();
}

uint16_t doCmdBoot(SL_HOSTIF_PACKET_T*, SL_HOSTIF_PACKET_T* pToHost) {
    // Slot 1 must at least carry a valid header and a matching CRC; the start policy is not
    // applied, since BOOT is how images that wait for the host are started.
    const IMG_HEADER_T* hdr =
        QVT_ADDR(const IMG_HEADER_T, SL_BOOTAPP_ADDR1 + SL_BOOTAPP_IMGHDR_OFS);
    if (hdr->header_marker == IMG_HEADER_MARKER && pinCheckValidHostif(&hdr->hostifPinCfg) &&
        checkAppCRC(1) == 0) {
        doCleanBoot(SL_BOOTAPP_ADDR1);
    }
    return answerStatus(pToHost, SL_ERR_CRC_OR_RANGE);
}

uint16_t doCmdCheckImage(SL_HOSTIF_PACKET_T*, SL_HOSTIF_PACKET_T* pToHost) {
    words(pToHost)[1] = checkAppCRC(1);
    return 4;
}

uint16_t doCmdReadBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    return answerRead(pToHost, flashReadBlock(&words(pToHost)[1], requestNumber(pFromHost)),
                      SL_FLASH_BLOCK_SZ);
}

uint16_t doCmdSectorErase(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    const uint32_t sec_nr = requestNumber(pFromHost);
    return answerIfFailed(pToHost, flashEraseSector(sec_nr, sec_nr));
}

uint16_t doCmdPageErase(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    const uint32_t addr = requestNumber(pFromHost) * SL_FLASH_PAGE_SZ;
    return answerIfFailed(pToHost, flashErasePage(addr, addr));
}

uint16_t doCmdPageWrite(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    const CmdRWPageParam_t* req = reinterpret_cast<const CmdRWPageParam_t*>(pFromHost->buffer);
    uint32_t status = SL_ERR_CRC_OR_RANGE;
    if (requestCrcOk(pFromHost, req->crc_check == SH_RW_PARAM_SKIP_CRC)) {
        status = flashWritePage(req->page_nr * SL_FLASH_PAGE_SZ, req->data);
    }
    // The status word is written on success too (0 behind a header-only response).
    answerStatus(pToHost, status);
    return status == 0 ? 0 : SH_RESP_ERROR_CODE_SZ;
}

uint16_t doCmdPageRead(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    return answerRead(pToHost, flashReadPage(&words(pToHost)[1], requestNumber(pFromHost)),
                      SL_FLASH_PAGE_SZ);
}

uint32_t subBlockWrite(SL_HOSTIF_PACKET_T* pFromHost) {
    const uint32_t bytes = pFromHost->bytes;
    // The record needs its header and CRC, and whole words of data in between.
    if (bytes < SL_SUBBLOCK_OVERHEAD || (bytes & 3) != 0) {
        return SL_ERR_CRC_OR_RANGE;
    }
    const CmdRWBlockParam_t* req = reinterpret_cast<const CmdRWBlockParam_t*>(pFromHost->buffer);
    if (!requestCrcOk(pFromHost, (req->crc_check & 1) != 0)) {
        return SL_ERR_CRC_OR_RANGE;
    }
    uint32_t offset = g_SubBlockWrOffset;
    // Between requests fewer than a whole block are collected; anything else starts afresh.
    if (offset >= SL_FLASH_BLOCK_SZ) {
        offset = 0;
    }
    uint32_t* acc = reinterpret_cast<uint32_t*>(g_SubBlockWrData);
    if (offset == 0) {
        for (uint32_t i = 0; i < SL_FLASH_BLOCK_SZ / 4; ++i) {
            acc[i] = 0xFFFFFFFF;
        }
    }
    // Data beyond the end of the block is dropped.
    uint32_t take = bytes - SL_SUBBLOCK_OVERHEAD;
    if (take > SL_FLASH_BLOCK_SZ - offset) {
        take = SL_FLASH_BLOCK_SZ - offset;
    }
    copyWords(acc + offset / 4, req->data, take / 4);
    offset += take;
    uint32_t status = 0;
    if (offset == SL_FLASH_BLOCK_SZ) {
        // The last request names the block; a failed write drops the collected block too.
        status = flashWriteBlock(acc, req->block_nr & 0x1FFF);
        offset = 0;
    }
    g_SubBlockWrOffset = static_cast<uint16_t>(offset);
    return status;
}

uint16_t doCmdReadSubBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    const CmdReadSubBlockParam_t* req =
        reinterpret_cast<const CmdReadSubBlockParam_t*>(pFromHost->buffer);
    const uint32_t size = 32u << (req->sub_block_nr >> 6);
    const uint32_t offset = ((req->sub_block_nr >> 1) & 0x1F) * size;
    if (offset + size > SL_FLASH_BLOCK_SZ) {
        return answerStatus(pToHost, SL_ERR_CRC_OR_RANGE);
    }
    uint32_t* data = &words(pToHost)[1];
    const uint32_t r = flashReadBlock(data, req->block_nr);
    if (r != 0) {
        return answerStatus(pToHost, r);
    }
    // Moves the sub-block down to the start of the data area, lowest address first.
    copyWords(data, data + offset / 4, size / 4);
    return answerData(pToHost, size);
}

// WRITE_BLOCK (0xA6) with the slot choice: a new image goes to the slot that does not hold the
// image being kept, so a valid image survives an interrupted upload.
#include "qvt_hal.h"
#include "sl_crc_check.h"
#include "sl_flash.h"
#include "sl_hostif.h"
#include "sl_hostif_packet.h"

QVT_SBL_STATE uint8_t FW_INDEX;
QVT_SBL_STATE uint8_t g_slotChoiceMade;

namespace {

// Blocks of slot 1: 16 up to 39.
inline constexpr uint32_t SL_SLOT1_BLOCKS =
    (SL_BOOTAPP_ADDR2 - SL_BOOTAPP_ADDR1) / SL_FLASH_BLOCK_SZ;

// The slot's version word when the slot holds a valid image (non-zero version, matching CRC),
// else 0.
uint32_t validSlotVersion(uint32_t app_number) {
    const uint32_t version = *QVT_ADDR(const uint32_t, slotBase(app_number) + SL_IMG_VERSION_OFS);
    return version != 0 && checkAppCRC(app_number) == 0 ? version : 0;
}

// Decides which slot keeps its image: slot 2 when it is valid and not older than a valid slot 1,
// else slot 1 when that is valid; with neither valid the earlier choice stands. Either way the
// choice counts as made for this start.
void chooseSlot(void) {
    g_slotChoiceMade = 1;
    const uint32_t v1 = validSlotVersion(1);
    const uint32_t v2 = validSlotVersion(2);
    if (v2 != 0 && v1 <= v2) {
        FW_INDEX = SL_FW_INDEX_SLOT2;
    } else if (v1 != 0) {
        FW_INDEX = SL_FW_INDEX_SLOT1;
    }
}

}  // namespace

uint16_t doCmdWriteBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    const CmdRWBlockParam_t* req = reinterpret_cast<const CmdRWBlockParam_t*>(pFromHost->buffer);
    uint32_t block_nr = req->block_nr;
    // The slot choice and redirection come before the CRC comparison: a request with a bad CRC
    // still decides FW_INDEX.
    //
    // Block 16 starts a new image and always decides anew. A host that resumes an interrupted
    // upload after a reset or a power cut starts at a later block, with FW_INDEX back at 0; so
    // the first slot-1 block after a start decides too, from the slots as the interrupted upload
    // left them, and the resumed blocks go where the choice sends them instead of unshifted into
    // slot 1, over the image being kept. Only once per start: later blocks must neither re-check
    // both slot CRCs each nor flip the target once the image being written to slot 1 is valid.
    const uint32_t inSlot1 = block_nr - SL_BOOTAPP_START_BLOCK;
    if (inSlot1 == 0 || (inSlot1 < SL_SLOT1_BLOCKS && (FW_INDEX | g_slotChoiceMade) == 0)) {
        chooseSlot();
    }
    uint32_t status = SL_ERR_CRC_OR_RANGE;
    // While slot 2 is the target every block moves up by 24 blocks. One below slot 1 would land
    // in slot 1, over the image being kept: it becomes block 0, which the range check refuses.
    if (FW_INDEX == SL_FW_INDEX_SLOT1) {
        block_nr = block_nr < SL_BOOTAPP_START_BLOCK ? 0 : block_nr + SL_SLOT2_BLOCK_SHIFT;
    }
    if (hostif::requestCrcOk(pFromHost, req->crc_check == SH_RW_PARAM_SKIP_CRC)) {
        status = flashWriteBlock(req->data, block_nr);
    }
    return hostif::answerWriteStatus(pToHost, status);
}

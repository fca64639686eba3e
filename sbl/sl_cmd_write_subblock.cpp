// WRITE_SUBBLOCK (0xAC): the collection is shared (subBlockWrite); every request is answered
// with its status word, success clearing the word behind it as on the block-write path.
#include "sl_hostif.h"
#include "sl_hostif_packet.h"

uint16_t doCmdWriteSubBlock(SL_HOSTIF_PACKET_T* pFromHost, SL_HOSTIF_PACKET_T* pToHost) {
    return hostif::answerWriteStatus(pToHost, subBlockWrite(pFromHost));
}

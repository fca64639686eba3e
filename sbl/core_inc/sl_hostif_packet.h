// Request and response helpers of the command processor, shared by the handlers in sbl/ and by
// the handlers an image links in their place. Requests are read and responses built in place in
// the packet buffers.
#pragma once

#include <stdint.h>

#include "sl_crc_check.h"
#include "sl_hostif.h"
#include "sl_protocol.h"

namespace hostif {

inline uint32_t* words(SL_HOSTIF_PACKET_T* p) {
    return reinterpret_cast<uint32_t*>(p->buffer);
}

inline CmdResponse_t* header(SL_HOSTIF_PACKET_T* p) {
    return reinterpret_cast<CmdResponse_t*>(p->buffer);
}

// The block, page or sector number: every request record keeps it at offset 2.
inline uint32_t requestNumber(SL_HOSTIF_PACKET_T* p) {
    return reinterpret_cast<const CmdRWBlockParam_t*>(p->buffer)->block_nr;
}

// A request's CRC field (its last word) must hold 0 when the request switches the CRC off, else
// the CRC-32 of every byte before it.
inline bool requestCrcOk(SL_HOSTIF_PACKET_T* p, bool skipCrc) {
    const uint32_t covered = p->bytes - SH_RESP_CRC32_SZ;
    const uint32_t expected = skipCrc ? 0 : computeCrc32(words(p), covered);
    return words(p)[covered / 4] == expected;
}

// Status response: the word behind the header.
inline uint16_t answerStatus(SL_HOSTIF_PACKET_T* pToHost, uint32_t status) {
    words(pToHost)[1] = status;
    return SH_RESP_ERROR_CODE_SZ;
}

// Status response whose success also clears the word behind the status (the write paths).
inline uint16_t answerWriteStatus(SL_HOSTIF_PACKET_T* pToHost, uint32_t status) {
    if (status == 0) {
        words(pToHost)[2] = 0;
    }
    return answerStatus(pToHost, status);
}

// Header only on success, else a status response.
inline uint16_t answerIfFailed(SL_HOSTIF_PACKET_T* pToHost, uint32_t status) {
    return status == 0 ? 0 : answerStatus(pToHost, status);
}

}  // namespace hostif

// Core reset request; one copy of the sequence for every caller.
[[noreturn]] void NVIC_SystemReset(void);

// The command table entry that accepts the request (code and length), or null.
const CMD_HANDLER_T* findCmdHandler(const SL_HOSTIF_PACKET_T* pFromHost);
// Runs an accepted request's handler: ends a sub-block sequence for any other command, writes
// the response header, releases the IRQ line (its pin made an output), fills the length fields
// and marks the response ready for the transport.
void runCmdHandler(const CMD_HANDLER_T* accepted, SL_HOSTIF_PACKET_T* pFromHost,
                   SL_HOSTIF_PACKET_T* pToHost);
// The WRITE_SUBBLOCK collection: checks the record, adds its data to the block being collected
// and programs the block once it is complete. Returns the request's status.
uint32_t subBlockWrite(SL_HOSTIF_PACKET_T* pFromHost);

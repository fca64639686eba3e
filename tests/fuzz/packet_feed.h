// The command-processor fuzzers' input format: a sequence of requests, each a 16-bit
// little-endian head (bits 0-9: the request's length, bit 15: replace its last word by the
// CRC-32 of the bytes before it, so that CRC-checked paths are reached) and the request's bytes.
// Each request goes through processHostIfPacket; a reset or a started application ends the
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qvt_hal.h"
#include "sl_crc32.h"
#include "sl_hostif.h"

namespace qvt_fuzz {

// True when the application that started is the one in slot 1, with its own vector words.
inline bool startedSlot1(const hal::AppStarted& started, const uint8_t* flash) {
    uint32_t vec[2];
    std::memcpy(vec, flash + SL_BOOTAPP_ADDR1, sizeof vec);
    return started.sp == vec[0] && started.pc == vec[1];
}

// onStarted(const hal::AppStarted&) runs when a request starts an application; after(code) runs
// after every other request with the request's first byte.
template <typename OnStarted, typename After>
void feedPackets(const uint8_t* data, size_t size, uint32_t maxPackets, OnStarted onStarted,
                 After after) {
    size_t pos = 0;
    for (uint32_t n = 0; n < maxPackets && pos + 2 <= size; ++n) {
        const uint32_t head = data[pos] | data[pos + 1] << 8;
        pos += 2;
        uint32_t bytes = (head & 0x3FF) % (SL_HOSTIFBUFFSIZE + 1);
        if (bytes > size - pos) {
            bytes = static_cast<uint32_t>(size - pos);
        }
        std::memcpy(recvBuff.buffer, data + pos, bytes);
        pos += bytes;
        if ((head & 0x8000) != 0 && bytes >= 8) {
            const uint32_t crc = crc32Compute(recvBuff.buffer, bytes - 4);
            std::memcpy(recvBuff.buffer + bytes - 4, &crc, 4);
        }
        recvBuff.bytes = bytes;
        const uint8_t code = recvBuff.buffer[0];
        try {
            processHostIfPacket(&recvBuff, &sendBuff);
        } catch (const hal::ResetRequested&) {
            return;
        } catch (const hal::AppStarted& started) {
            onStarted(started);
            return;
        }
        after(code);
    }
}

}  // namespace qvt_fuzz

// State of the firmware-update client that lives as long as the process: the shared packet
// buffer (its data area is what '5', 'e' and 'o' send), the application start address asked on
// every entry to the menu, and the never-seeded generator of the random command.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "sl_protocol.h"

inline constexpr size_t SBL_PACKET_SZ = sizeof(CmdRWBlockParam_t);  // 520
inline constexpr size_t SBL_DATA_OFS = offsetof(CmdRWBlockParam_t, data);
inline constexpr int32_t FW_ADDRESS_LIMIT = 0x80000;  // start addresses and file sizes

struct FwSession {
    std::array<uint8_t, SBL_PACKET_SZ> sblPacket{};
    int32_t appStartAddress = 0;
    std::minstd_rand random;  // default seed: the same sequence on every run

    uint8_t* data() { return sblPacket.data() + SBL_DATA_OFS; }
    // Base block of the image flows: the start address in blocks, truncated toward zero.
    int32_t baseBlock() const { return appStartAddress / static_cast<int32_t>(SL_FLASH_BLOCK_SZ); }
};

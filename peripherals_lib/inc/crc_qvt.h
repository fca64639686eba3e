// CRC engine driver: clock gating, three preset configurations, register accessors and block
// calculations. Every preset writes MODE first and then SEED; writing SEED starts a new
// calculation, reading SUM does not disturb it.
#pragma once

#include <stdint.h>

#include "qvt_regs.h"

// The MODE bit names (CRC_MODE_POLY_*, CRC_MODE_WRDATA_*, CRC_MODE_SUM_* and their masks) come
// with the register block in qvt_regs.h.

// Preset configurations.
inline constexpr uint32_t MODE_CFG_CCITT = CRC_MODE_POLY_CCITT;
inline constexpr uint32_t MODE_CFG_CRC16 =
    CRC_MODE_POLY_CRC16 | CRC_MODE_WRDATA_BIT_RVS | CRC_MODE_SUM_BIT_RVS;
inline constexpr uint32_t MODE_CFG_CRC32 =
    CRC_MODE_POLY_CRC32 | CRC_MODE_WRDATA_BIT_RVS | CRC_MODE_SUM_BIT_RVS | CRC_MODE_SUM_CMPL;
inline constexpr uint32_t CRC_SEED_CCITT = 0x0000FFFF;
inline constexpr uint32_t CRC_SEED_CRC16 = 0x00000000;
inline constexpr uint32_t CRC_SEED_CRC32 = 0xFFFFFFFF;

static_assert(MODE_CFG_CRC16 == 0x15 && MODE_CFG_CRC32 == 0x36);

// Preset selector of Chip_CRC_UseDefaultConfig.
enum CRC_POLY_T : uint8_t {
    CRC_POLY_CCITT = 0,
    CRC_POLY_CRC16 = 1,
    CRC_POLY_CRC32 = 2,
    CRC_POLY_LAST = 3,
};

// Engine clock on / off. No engine register is touched.
void Chip_CRC_Init(void);
void Chip_CRC_Deinit(void);

// CRC-16/CCITT-FALSE: initial 0xFFFF, no reflection, no final XOR (when fed bytes).
void Chip_CRC_UseCCITT(void);
// CRC-16/ARC: initial 0, reflected in and out, no final XOR.
void Chip_CRC_UseCRC16(void);
// Standard CRC-32: initial 0xFFFFFFFF, reflected in and out, final complement.
void Chip_CRC_UseCRC32(void);
// CRC16 and CRC32 select their presets; every other value (CCITT, LAST, out of range) CCITT.
void Chip_CRC_UseDefaultConfig(CRC_POLY_T poly);

// Register accessors, one register access each.
inline void Chip_CRC_SetMode(uint32_t mode) {
    QVT_CRC->MODE = mode;
}
inline uint32_t Chip_CRC_GetMode(void) {
    return QVT_CRC->MODE;
}
inline void Chip_CRC_SetSeed(uint32_t seed) {
    QVT_CRC->SEED = seed;
}
inline uint32_t Chip_CRC_GetSeed(void) {
    return QVT_CRC->SEED;
}
inline void Chip_CRC_Write8(uint8_t data) {
    QVT_CRC->WRDATA8 = data;
}
inline void Chip_CRC_Write16(uint16_t data) {
    QVT_CRC->WRDATA16 = data;
}
inline void Chip_CRC_Write32(uint32_t data) {
    QVT_CRC->WRDATA32 = data;
}
inline uint32_t Chip_CRC_Sum(void) {
    return QVT_CRC->SUM;
}

// Block calculations: each selects its preset (restarting from the seed), feeds the items one
// write each, in order, and returns SUM.
uint32_t Chip_CRC_CRC8(const uint8_t* data, uint32_t bytes);     // CCITT preset, 8-bit writes
uint32_t Chip_CRC_CRC16(const uint16_t* data, uint32_t hwords);  // CRC16 preset, 16-bit writes
uint32_t Chip_CRC_CRC32(const uint32_t* data, uint32_t words);   // CRC32 preset, 32-bit writes

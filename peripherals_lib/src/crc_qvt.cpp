/*
 * Runs block checksums on the one CRC engine: load a preset, feed the data, read the sum. Mode and
 * running sum live in the engine, so starting another calculation midway discards the first. No
 * calculation turns the clock on itself.
 */
#include "crc_qvt.h"

#include "qvt_hal.h"
#include "syscon.h"

void Chip_CRC_Init(void) {
    Enable_Periph_Clock(CLK_CRC);
}

void Chip_CRC_Deinit(void) {
    Disable_Periph_Clock(CLK_CRC);
}

void Chip_CRC_UseCCITT(void) {
    Chip_CRC_SetMode(MODE_CFG_CCITT);
    Chip_CRC_SetSeed(CRC_SEED_CCITT);
}

void Chip_CRC_UseCRC16(void) {
    Chip_CRC_SetMode(MODE_CFG_CRC16);
    Chip_CRC_SetSeed(CRC_SEED_CRC16);
}

void Chip_CRC_UseCRC32(void) {
    Chip_CRC_SetMode(MODE_CFG_CRC32);
    Chip_CRC_SetSeed(CRC_SEED_CRC32);
}

void Chip_CRC_UseDefaultConfig(CRC_POLY_T poly) {
    switch (poly) {
        case CRC_POLY_CRC16:
            Chip_CRC_UseCRC16();
            break;
        case CRC_POLY_CRC32:
            Chip_CRC_UseCRC32();
            break;
        default:
            Chip_CRC_UseCCITT();
            break;
    }
}

uint32_t Chip_CRC_CRC8(const uint8_t* data, uint32_t bytes) {
    Chip_CRC_UseCCITT();
    // With bytes at 0 nothing is fed, and the sum is still the seed, 0xFFFF.
    for (uint32_t i = 0; i < bytes; ++i) {
        Chip_CRC_Write8(data[i]);
    }
    return Chip_CRC_Sum();
}

uint32_t Chip_CRC_CRC16(const uint16_t* data, uint32_t hwords) {
    Chip_CRC_UseCRC16();
    for (uint32_t i = 0; i < hwords; ++i) {
        Chip_CRC_Write16(data[i]);
    }
    return Chip_CRC_Sum();
}

uint32_t Chip_CRC_CRC32(const uint32_t* data, uint32_t words) {
    Chip_CRC_UseCRC32();
    // On the target, 30 words go out as two passes of 12, then 6 single writes.
    hal_writeWords(&QVT_CRC->WRDATA32, data, words);
    return Chip_CRC_Sum();
}

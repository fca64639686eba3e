// Test fixture for the boot loader core modules on the host build: a chip model attached to the
// hardware access layer, the firmware's state as after start-up, and helpers that build
// requests, run them through the command processor and lay out images in flash.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "chip/chip.h"
#include "chip_verdict.h"
#include "qvt_hal.h"
#include "sl_protocol.h"

namespace coretest {

using Bytes = std::vector<uint8_t>;

inline constexpr chip::PortPin kIrqPin = chip::portPin(0, 14);
inline constexpr uint32_t kSysAhbClkCtrl0 = 0x40048080;
inline constexpr uint32_t kClkCrcBit = 1u << 13;

// Software reference of the CRC-32 (the PC programs' byte-wise table method).
uint32_t refCrc32(std::span<const uint8_t> bytes);

// Little-endian field helpers.
void putLe16(Bytes& b, size_t at, uint32_t v);
void putLe32(Bytes& b, size_t at, uint32_t v);
uint32_t le32(std::span<const uint8_t> b, size_t at);
uint16_t le16(std::span<const uint8_t> b, size_t at);

// Concatenation, for expected byte strings.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Deterministic filler data.
Bytes pattern(size_t n, uint32_t seed);

// ---- Requests ---------------------------------------------------------------------------------
// A 4-byte request: code, one byte, a 16-bit number.
Bytes shortRequest(uint8_t cmd, uint8_t b1, uint16_t nr);
// WRITE_BLOCK / PAGE_WRITE / WRITE_SUBBLOCK record: code, crc_check, number, data, CRC. The CRC
// is the CRC-32 of everything before it unless `crcOverride` is given.
Bytes writeRequest(uint8_t cmd, uint8_t crcCheck, uint16_t nr, const Bytes& data);
Bytes writeRequestWithCrc(uint8_t cmd, uint8_t crcCheck, uint16_t nr, const Bytes& data,
                          uint32_t crc);
// PROBE record: 0xA5, ifSel, five pin bytes, checksum (XOR of bytes 0-6) unless overridden.
Bytes probeRequest(uint8_t ifSel, uint8_t irqPin);

// ---- Images -----------------------------------------------------------------------------------
struct ImageParams {
    uint32_t size = 0x800;  // image bytes (a multiple of 4)
    uint8_t imgType = IMG_NORMAL;
    uint32_t version = 1;
    uint32_t seed = 7;
    uint32_t sp = 0x10001FF0;
    uint32_t pc = 0x000020C1;
    bool stamp = true;  // crc_len = size and crc_value = the image CRC; else both 0
};
// A linked image for a slot: vector words, header with a valid SPI0 pin setup, version word.
Bytes makeImage(const ImageParams& params);
// The image CRC as the boot loader defines it: ceil(len/4) words from the slot base, less the
// crc_value word, computed in software over the flash bytes.
uint32_t refSlotCrc(std::span<const uint8_t> flash, uint32_t base, uint32_t len);

class CoreTest : public ::testing::Test {
  protected:
    chip::Chip chip;
    // Checked at tear-down; a test that provokes a fault counter names it here.
    qvt_test::FaultVerdict verdict;

    void SetUp() override;
    void TearDown() override;

    // Flash content as laid down by a programmer, bypassing the boot ROM.
    void putFlash(uint32_t addr, const Bytes& bytes);
    void putFlashWord(uint32_t addr, uint32_t value);
    Bytes flashBytes(uint32_t addr, uint32_t n);
    void eraseAllFlash();

    // Runs one request through processHostIfPacket; returns sendBuff's first `bytes` bytes.
    Bytes exchange(const Bytes& request);
    // The whole response buffer (stale bytes included), first n bytes.
    Bytes sendBufferPrefix(size_t n);
    bool irqLineHigh() { return chip.pinLevel(kIrqPin); }
    // The SPI transport's re-arm resets its receive position: a marker left there shows
    // whether the command processor re-armed it since.
    void markRearm();
    bool rearmedSinceMark();
};

}  // namespace coretest

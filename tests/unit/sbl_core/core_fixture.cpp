/*
 * Builds requests and images as byte vectors and passes requests straight to the command
 * processor, with no bus transfer in between. Expected CRCs are computed in software over the same
 * bytes. The receive and send buffers and the SPI transfer state are the firmware's own globals,
 * so a test can see what a command left in them. The chip model is attached before the firmware
 * state is cleared and the host interface started, and it is checked before it is detached.
 */
#include "core_fixture.h"

#include "sbl_state.h"
#include "sl_crc32.h"
#include "sl_hostif_spi.h"
#include "slot_image.h"

namespace coretest {

uint32_t refCrc32(std::span<const uint8_t> bytes) {
    return crc32Compute(bytes.data(), bytes.size());
}

void putLe16(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not overflow a
    // signed int.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    // Adding 1 gives seed 0 the start value 1; the xorshift steps below would never leave a zero
    // state.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

Bytes shortRequest(uint8_t cmd, uint8_t b1, uint16_t nr) {
    Bytes b{cmd, b1, 0, 0};
    putLe16(b, 2, nr);
    return b;
}

Bytes writeRequestWithCrc(uint8_t cmd, uint8_t crcCheck, uint16_t nr, const Bytes& data,
                          uint32_t crc) {
    Bytes b = shortRequest(cmd, crcCheck, nr);
    b.insert(b.end(), data.begin(), data.end());
    // The vector grows first because putLe32 only overwrites existing bytes. With 64 data bytes
    // the record is 4 + 64 + 4 = 72 bytes.
    b.resize(b.size() + 4);
    putLe32(b, b.size() - 4, crc);
    return b;
}

Bytes writeRequest(uint8_t cmd, uint8_t crcCheck, uint16_t nr, const Bytes& data) {
    Bytes head = shortRequest(cmd, crcCheck, nr);
    head.insert(head.end(), data.begin(), data.end());
    return writeRequestWithCrc(cmd, crcCheck, nr, data, refCrc32(head));
}

Bytes probeRequest(uint8_t ifSel, uint8_t irqPin) {
    Bytes b{SH_CMD_PROBE, ifSel, irqPin, 0x14, 0x19, 0x15, 0x18, 0};
    // The four fixed pin bytes cancel out under XOR, so ifSel 4 and irqPin 0x0E give 0xA5 ^ 0x04 ^
    // 0x0E = 0xAF.
    for (int i = 0; i < 7; ++i) {
        b[7] ^= b[i];
    }
    return b;
}

Bytes makeImage(const ImageParams& params) {
    Bytes img = pattern(params.size, params.seed);
    putLe32(img, 0, params.sp);
    putLe32(img, 4, params.pc);
    qvt_test::writeImageHeader(img, params.imgType, params.stamp ? params.size : 0, params.version);
    // The CRC goes in last because it covers the vector words and the header. Its own word is left
    // out of the sum, so storing it does not change the result.
    if (params.stamp) {
        putLe32(img, SL_BOOTAPP_IMGHDR_OFS + 16, refSlotCrc(img, 0, params.size));
    }
    return img;
}

uint32_t refSlotCrc(std::span<const uint8_t> flash, uint32_t base, uint32_t len) {
    const uint32_t skip = base + SL_BOOTAPP_IMGHDR_OFS + 16;
    Bytes covered;
    // Steps by whole words: a len of 10 takes the words at 0, 4 and 8, so the flash span must
    // reach the rounded-up end.
    for (uint32_t ofs = 0; ofs < len; ofs += 4) {
        if (base + ofs == skip) {
            continue;
        }
        covered.insert(covered.end(), flash.begin() + base + ofs, flash.begin() + base + ofs + 4);
    }
    return refCrc32(covered);
}

void CoreTest::SetUp() {
    verdict.restartCount();
    hal::attach(&chip);
    qvt_test::clearBootLoaderState();
    qvt_test::startHostInterface();
    // Cleared last, so that the flash log and pin record hold only what the test itself causes.
    chip.clearFlashLog();
    chip.clearPinRecord();
}

void CoreTest::TearDown() {
    qvt_test::checkChip(verdict, chip, "boot loader core");
    hal::attach(nullptr);
}

void CoreTest::putFlash(uint32_t addr, const Bytes& bytes) {
    auto f = chip.flash();
    // A failed assertion leaves only this function: nothing is written and the calling test runs
    // on.
    ASSERT_LE(addr + bytes.size(), f.size());
    std::memcpy(f.data() + addr, bytes.data(), bytes.size());
}

void CoreTest::putFlashWord(uint32_t addr, uint32_t value) {
    Bytes b(4);
    putLe32(b, 0, value);
    putFlash(addr, b);
}

Bytes CoreTest::flashBytes(uint32_t addr, uint32_t n) {
    auto f = chip.flash();
    return Bytes(f.begin() + addr, f.begin() + addr + n);
}

void CoreTest::eraseAllFlash() {
    auto f = chip.flash();
    std::memset(f.data(), 0xFF, f.size());
}

Bytes CoreTest::exchange(const Bytes& request) {
    EXPECT_LE(request.size(), SL_HOSTIFBUFFSIZE);
    std::copy(request.begin(), request.end(), recvBuff.buffer);
    recvBuff.bytes = static_cast<uint32_t>(request.size());
    processHostIfPacket(&recvBuff, &sendBuff);
    EXPECT_LE(sendBuff.bytes, SL_HOSTIFBUFFSIZE);
    // Returned as a copy, so a later exchange does not alter an earlier result.
    return Bytes(sendBuff.buffer, sendBuff.buffer + sendBuff.bytes);
}

Bytes CoreTest::sendBufferPrefix(size_t n) {
    return Bytes(sendBuff.buffer, sendBuff.buffer + n);
}

void CoreTest::markRearm() {
    // A marker has to differ from 0, the value that counts as re-armed. Set it before the exchange
    // and query it afterwards.
    spiSlaveXfer.dataRXferred = 0x5A5A;
}

bool CoreTest::rearmedSinceMark() {
    return spiSlaveXfer.dataRXferred == 0;
}

}  // namespace coretest

/*
 * Computes 16-bit and 32-bit CRCs the way a guest drives them through registers. A SEED write
 * loads the running value, each data write passes it through feed(), and a SUM read applies the
 * output options in sum() without disturbing it. A MODE write leaves the running value alone and
 * affects the accesses that follow. width(), polynomial() and tableOf() decode the same MODE field
 * and must agree.
 */
#include "crc.h"

#include <array>

#include "impl.h"

namespace chip {

namespace {

// The low `bits` bits of `v` in reverse order (bits up to 32; higher bits of `v` are dropped).
uint32_t reverseBits(uint32_t v, unsigned bits) {
    // Without this, the last shift would be by 32, which is undefined.
    if (bits == 0)
        return 0;
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = __builtin_bswap32(v);
    // The reversed bits sit at the top of the word: v = 1 with bits = 3 gives 0x80000000, and the
    // shift by 29 brings it down to 4.
    return v >> (32 - bits);
}

uint32_t maskOf(unsigned bits) {
    return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
}

// Shift-in of one byte, for each value of the byte and the register's top 8 bits combined: what
// eight steps of the bit loop give.
struct ByteTable {
    std::array<uint32_t, 256> next{};
    // Needs a width of at least 8. Entry 1 for CCITT starts as 0x0100, reaches 0x8000 after seven
    // shifts, and the eighth drops that bit and applies the polynomial, leaving 0x1021.
    constexpr ByteTable(uint32_t poly, unsigned w) {
        const uint32_t top = 1u << (w - 1);
        const uint32_t wmask = w >= 32 ? 0xFFFFFFFFu : ((1u << w) - 1);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << (w - 8);
            for (int b = 0; b < 8; ++b)
                crc = (crc & top) ? ((crc << 1) ^ poly) & wmask : (crc << 1) & wmask;
            next[i] = crc;
        }
    }
};
constexpr ByteTable kCcitt(0x1021, 16), kCrc16(0x8005, 16), kCrc32(0x04C11DB7, 32);

const ByteTable& tableOf(uint32_t mode) {
    switch (mode & CRC_MODE_POLY_BITMASK) {
        case CRC_MODE_POLY_CCITT:
            return kCcitt;
        case CRC_MODE_POLY_CRC16:
            return kCrc16;
        default:
            return kCrc32;
    }
}

uint32_t polynomial(uint32_t mode) {
    switch (mode & CRC_MODE_POLY_BITMASK) {
        case CRC_MODE_POLY_CCITT:
            return 0x1021;
        case CRC_MODE_POLY_CRC16:
            return 0x8005;
        default:
            return 0x04C11DB7;  // CRC-32 (and the reserved value 3)
    }
}

}  // namespace

unsigned Crc::width(uint32_t mode) {
    // The reserved field value counts as 32 bits wide, in line with the default branches above.
    return (mode & CRC_MODE_POLY_BITMASK) >= CRC_MODE_POLY_CRC32 ? 32 : 16;
}

// One written item of `bits` bits: optionally bit-reversed and complemented, then shifted in
// most significant bit first.
uint32_t Crc::feed(uint32_t mode, uint32_t crc, uint32_t data, unsigned bits) {
    const unsigned w = width(mode);
    const uint32_t top = 1u << (w - 1), poly = polynomial(mode), wmask = maskOf(w);
    data &= maskOf(bits);
    // Reversal covers the whole item, not each byte: a 16-bit 0x0102 becomes 0x4080, so its low
    // byte enters first.
    if (mode & CRC_MODE_WRDATA_BIT_RVS)
        data = reverseBits(data, bits);
    if (mode & CRC_MODE_WRDATA_CMPL)
        data ^= maskOf(bits);
    crc &= wmask;
    if (bits % 8 == 0) {
        // Whole bytes, most significant first, a table step each.
        const ByteTable& t = tableOf(mode);
        for (int i = static_cast<int>(bits) - 8; i >= 0; i -= 8) {
            // For a 16-bit register of 0xFFFF and a data byte of 0x31, the index is 0xFF ^ 0x31 =
            // 0xCE.
            const uint32_t index = ((crc >> (w - 8)) ^ (data >> i)) & 0xFF;
            crc = ((crc << 8) & wmask) ^ t.next[index];
        }
        return crc;
    }
    // Other lengths go bit by bit. write() passes size * 8, so bus accesses take the table path.
    for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
        const bool in = (data >> i) & 1u;
        const bool msb = crc & top;
        crc = (crc << 1) & wmask;
        if (in != msb)
            crc ^= poly;
    }
    return crc;
}

uint32_t Crc::sum(uint32_t mode, uint32_t crc) {
    const unsigned w = width(mode);
    uint32_t s = crc & maskOf(w);
    if (mode & CRC_MODE_SUM_BIT_RVS)
        s = reverseBits(s, w);
    if (mode & CRC_MODE_SUM_CMPL)
        s ^= maskOf(w);
    return s;
}

void Crc::reset() {
    mode_ = 0;
    seed_ = 0xFFFF;
    crc_ = seed_;
}

uint32_t Crc::read(uint32_t off, unsigned size) {
    if (size != 4)
        ctx_.guestError("CRC: %u-byte read at offset 0x%X", size, off);
    switch (off) {
        case QVT_OFF(QVT_CRC_T, MODE):
            return mode_;
        case QVT_OFF(QVT_CRC_T, SEED):
            return seed_;
        case QVT_OFF(QVT_CRC_T, SUM):
            return sum(mode_, crc_);
        default:
            ctx_.guestError("CRC: read of unmodelled offset 0x%X", off);
            return 0;
    }
}

void Crc::write(uint32_t off, unsigned size, uint32_t v) {
    switch (off) {
        case QVT_OFF(QVT_CRC_T, MODE):
            if (size != 4)
                ctx_.guestError("CRC: %u-byte write of MODE", size);
            mode_ = v & 0x3F;
            return;
        case QVT_OFF(QVT_CRC_T, SEED):
            if (size != 4)
                ctx_.guestError("CRC: %u-byte write of SEED", size);
            seed_ = v;  // starts a new calculation
            // Stored at full width; feed() and sum() mask it to the width of the polynomial.
            crc_ = v;
            return;
        case QVT_OFF(QVT_CRC_T, WRDATA32):
            // The access size sets the item length: a byte write shifts in 8 bits, a word write
            // 32.
            crc_ = feed(mode_, crc_, v, size * 8);
            return;
        default:
            ctx_.guestError("CRC: write of unmodelled offset 0x%X", off);
            return;
    }
}

}  // namespace chip

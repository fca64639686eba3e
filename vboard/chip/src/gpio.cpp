/*
 * Turns guest loads and stores on the GPIO block into pin levels and port state. An offset is
 * first decoded to a port, then refused if that port has no clock or is held in reset, and only
 * then matched to a byte, word or port register. Pin reads come from the levels the context
 * reports, while writes change the direction, mask or latch words and then announce it through
 * pinsChanged().
 */
#include "gpio_model.h"

#include "impl.h"

namespace chip {

namespace {
using T = QVT_GPIO_T;
constexpr uint32_t kB = QVT_OFF(T, B), kW = QVT_OFF(T, W);
constexpr uint32_t kDIR = QVT_OFF(T, DIR), kMASK = QVT_OFF(T, MASK), kPIN = QVT_OFF(T, PIN),
                   kMPIN = QVT_OFF(T, MPIN), kSET = QVT_OFF(T, SET), kCLR = QVT_OFF(T, CLR),
                   kNOT = QVT_OFF(T, NOT), kDIRSET = QVT_OFF(T, DIRSET),
                   kDIRCLR = QVT_OFF(T, DIRCLR), kDIRNOT = QVT_OFF(T, DIRNOT);
}  // namespace

void Gpio::reset() {
    resetPort(0);
    resetPort(1);
}

void Gpio::resetPort(unsigned port) {
    dir_[port] = 0;
    mask_[port] = 0;
    latch_[port] = 0;
    ctx_.pinsChanged();
}

// A port owns 32 byte registers, 32 word registers (128 bytes) and one 4-byte slot in each port
// register pair. For example, kW + 132 gives 132 / 128 = port 1, and read() then takes pin (132 /
// 4) % 32 = 1.
int Gpio::portOf(uint32_t off) {
    if (off < kB + 64)
        return static_cast<int>((off - kB) / 32);
    if (off >= kW && off < kW + 256)
        return static_cast<int>((off - kW) / 128);
    // Register pairs sit at 128-byte steps, so only the first 8 bytes of a step are accepted and
    // the gaps end up at -1.
    if (off >= kDIR && off < kDIRNOT + 8 && (off & 0x7F) < 8)
        return static_cast<int>((off & 7) / 4);
    return -1;
}

bool Gpio::portClocked(unsigned port, uint32_t off) {
    const unsigned bit = port == 0 ? SYSCON_CLK_GPIO0_BIT : SYSCON_CLK_GPIO1_BIT;
    if (!ctx_.syscon.clockOn(bit)) {
        ctx_.guestError("GPIO: access to unclocked port %u (offset 0x%04X)", port, off);
        return false;
    }
    if (ctx_.syscon.inReset(bit)) {
        ctx_.guestError("GPIO: access to port %u held in reset (offset 0x%04X)", port, off);
        return false;
    }
    return true;
}

uint32_t Gpio::read(uint32_t off, unsigned size) {
    const int port = portOf(off);
    if (port < 0) {
        ctx_.guestError("GPIO: read of unmodelled offset 0x%04X", off);
        return 0;
    }
    if (!portClocked(port, off))
        return 0;
    const uint32_t levels = ctx_.portLevels(port);
    if (off < kB + 64) {
        if (size != 1)
            ctx_.guestError("GPIO: %u-byte read of a pin byte register", size);
        return (levels >> ((off - kB) % 32)) & 1u;
    }
    if (off < kW + 256) {
        if (size != 4)
            ctx_.guestError("GPIO: %u-byte read of a pin word register", size);
        return ((levels >> (((off - kW) / 4) % 32)) & 1u) ? 0xFFFFFFFFu : 0u;
    }
    if (size != 4)
        ctx_.guestError("GPIO: %u-byte read of port register 0x%04X", size, off);
    switch (off & ~7u) {
        case kDIR:
            return dir_[port];
        case kMASK:
            return mask_[port];
        case kPIN:
            // Levels may differ from the output latch, which is read back through SET instead.
            return levels;
        case kMPIN:
            return levels & ~mask_[port];
        case kSET:
            return latch_[port];
        default:
            ctx_.guestError("GPIO: read of write-only register 0x%04X", off);
            return 0;
    }
}

void Gpio::write(uint32_t off, unsigned size, uint32_t v) {
    const int port = portOf(off);
    if (port < 0) {
        ctx_.guestError("GPIO: write of unmodelled offset 0x%04X", off);
        return;
    }
    if (!portClocked(port, off))
        return;
    uint32_t& l = latch_[port];
    if (off < kB + 64) {
        // Only bit 0 of the value counts here, whereas a word register takes any non-zero value as
        // high: writing 2 clears the pin through B but sets it through W.
        const uint32_t bit = 1u << ((off - kB) % 32);
        l = (v & 1) ? (l | bit) : (l & ~bit);
    } else if (off < kW + 256) {
        const uint32_t bit = 1u << (((off - kW) / 4) % 32);
        l = v ? (l | bit) : (l & ~bit);
    } else {
        if (size != 4)
            ctx_.guestError("GPIO: %u-byte write of port register 0x%04X", size, off);
        switch (off & ~7u) {
            case kDIR:
                dir_[port] = v;
                break;
            case kMASK:
                mask_[port] = v;
                break;
            case kPIN:
                l = v;
                break;
            case kMPIN:
                // A mask bit of 1 protects its latch bit: latch 0b1100, mask 0b1000 and v 0b0011
                // give 0b1000 | 0b0011 = 0b1011.
                l = (l & mask_[port]) | (v & ~mask_[port]);
                break;
            case kSET:
                l |= v;
                break;
            case kCLR:
                l &= ~v;
                break;
            case kNOT:
                l ^= v;
                break;
            case kDIRSET:
                dir_[port] |= v;
                break;
            case kDIRCLR:
                dir_[port] &= ~v;
                break;
            case kDIRNOT:
                dir_[port] ^= v;
                break;
            default:
                ctx_.guestError("GPIO: write of unmodelled offset 0x%04X", off);
                return;
        }
    }
    // Refused writes have returned by now, so only accepted ones announce a change.
    ctx_.pinsChanged();
}

}  // namespace chip

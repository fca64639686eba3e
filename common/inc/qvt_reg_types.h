// Register types of the register-block structures (qvt_regs.h): the bottom of the hardware
// headers, so that the register blocks and the hardware access layer above them can both use
// them without including each other.
//
// Target build (QVT_TARGET defined): registers are plain volatile words at their real addresses.
// Host build: registers are thin objects whose reads and writes go by bus address to the chip
// model attached through the hardware access layer (qvt_hal.h, hal_host.cpp).
#pragma once

#include <stdint.h>

#if defined(QVT_TARGET)

typedef volatile uint32_t hal_reg32_t;       // read/write
typedef const volatile uint32_t hal_ro32_t;  // read-only
typedef volatile uint32_t hal_wo32_t;        // write-only (reads return the bus value)
typedef volatile uint16_t hal_reg16_t;
typedef volatile uint8_t hal_reg8_t;

#else  // host build

namespace hal {

uint32_t busRead(uint32_t addr, unsigned sizeBytes);
void busWrite(uint32_t addr, unsigned sizeBytes, uint32_t value);
// Bus address of the register object `self` (the register-block pointers are fake pointers at
// the chip's bus addresses; no host memory is read or written through them).
inline uint32_t addrOf(const volatile void* self) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self));
}

// A register of `Bits` width. Its storage is never touched: only its address matters.
template <typename T>
class Reg {
  public:
    operator T() const { return static_cast<T>(busRead(addrOf(this), sizeof(T))); }
    Reg& operator=(T v) {
        busWrite(addrOf(this), sizeof(T), v);
        return *this;
    }
    Reg& operator=(const Reg& other) { return *this = static_cast<T>(other); }
    Reg& operator|=(T v) { return *this = static_cast<T>(static_cast<T>(*this) | v); }
    Reg& operator&=(T v) { return *this = static_cast<T>(static_cast<T>(*this) & v); }
    Reg& operator^=(T v) { return *this = static_cast<T>(static_cast<T>(*this) ^ v); }

  private:
    T unused_;
};

}  // namespace hal

typedef hal::Reg<uint32_t> hal_reg32_t;
typedef hal::Reg<uint32_t> hal_ro32_t;
typedef hal::Reg<uint32_t> hal_wo32_t;
typedef hal::Reg<uint16_t> hal_reg16_t;
typedef hal::Reg<uint8_t> hal_reg8_t;

#endif

// Register-block pointer at a bus address; on the host it is never dereferenced as memory.
#define QVT_PERIPH(T, addr) (reinterpret_cast<T*>(static_cast<uintptr_t>(addr)))

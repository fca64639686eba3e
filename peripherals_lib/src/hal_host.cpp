// Host side of the hardware access layer (stage 1: bus forwarding only).
#include "qvt_hal.h"

#include "chip/chip.h"

namespace hal {
namespace {
chip::Chip* g_chip = nullptr;
}
void attach(chip::Chip* c) { g_chip = c; }
chip::Chip* attached() { return g_chip; }
uint32_t busRead(uint32_t addr, unsigned sizeBytes) { return g_chip->read(addr, sizeBytes); }
void busWrite(uint32_t addr, unsigned sizeBytes, uint32_t value) {
    g_chip->write(addr, sizeBytes, value);
}
void* memPtr(uint32_t addr) { return g_chip->hostPtr(addr, 1); }
uint32_t busAddrOf(const volatile void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
void callRom1(uint32_t fnAddr, uint32_t arg) { g_chip->romCall(fnAddr, arg, 0); }
void callRom2(uint32_t fnAddr, uint32_t* a, uint32_t* b) {
    g_chip->romCall(fnAddr, busAddrOf(a), busAddrOf(b));
}
void disableIrq() { g_chip->setPrimask(true); }
void enableIrq() { g_chip->setPrimask(false); }
void systemReset() {
    g_chip->write(0xE000ED0C, 4, 0x05FA0004);
    throw ResetRequested{};
}
void startApplication(uint32_t sp, uint32_t pc) { throw AppStarted{sp, pc}; }
}  // namespace hal
namespace hal {
void setCycleBudget(uint64_t) {}
void clearCycleBudget() {}
void setCyclesPerAccess(uint32_t) {}
}  // namespace hal

#include "FlashPrg.h"

#include "qvt_hal.h"

QVT_SBL_STATE sIAP IAP;

namespace {

constexpr uint32_t SECTOR_SHIFT = 10;  // 1 KB sectors
constexpr uint32_t PAGE_SHIFT = 6;     // 64-byte pages

// One ROM call with the command words already in IAP; returns the ROM's status.
uint32_t callIap() {
    hal_callRom2(iapEntryAddress, &IAP.cmd, &IAP.stat);
    return IAP.stat;
}

uint32_t prepare(uint32_t firstSector, uint32_t lastSector) {
    IAP.cmd = IAP_PREPARE;
    IAP.par[0] = firstSector;
    IAP.par[1] = lastSector;
    return callIap();
}

}  // namespace

uint32_t GetSecNum(uint32_t adr) {
    return adr >> SECTOR_SHIFT;
}

uint32_t Program(uint32_t adr, uint32_t sz, uint8_t* buf) {
    const uint32_t n = GetSecNum(adr);
    // A copy never crosses a sector boundary, so preparing the sector of adr is enough.
    const uint32_t st = prepare(n, n);
    if (st != 0) {
        return st;
    }
    IAP.cmd = IAP_COPY_RAM2FLASH;
    IAP.par[0] = adr;
    IAP.par[1] = hal_busAddr(buf);
    IAP.par[2] = sz;
    return callIap();
}

uint32_t EraseSector(uint32_t adr) {
    const uint32_t n = GetSecNum(adr);
    const uint32_t st = prepare(n, n);
    if (st != 0) {
        return st;
    }
    IAP.cmd = IAP_ERASE;
    IAP.par[0] = n;
    IAP.par[1] = n;
    return callIap();
}

uint32_t ErasePages(uint32_t adr0, uint32_t adr1) {
    const uint32_t st = prepare(adr0 >> SECTOR_SHIFT, adr1 >> SECTOR_SHIFT);
    if (st != 0) {
        return st;
    }
    IAP.cmd = IAP_ERASE_PAGE;
    IAP.par[0] = adr0 >> PAGE_SHIFT;
    IAP.par[1] = adr1 >> PAGE_SHIFT;
    return callIap();
}

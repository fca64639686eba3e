/*
 * Emulates the on-chip flash and the ROM routines that guest code calls to erase and program it.
 * call() recognises a ROM entry address and either sets the FRO frequency or runs an IAP command,
 * whose five words iap() reads from guest memory before writing five result words back. Erase and
 * copy commands check their arguments and the sector preparation, then hand over to operate(),
 * which changes the contents, logs the operation and advances time. Once a simulated power cut
 * sets powerLost, call() accepts ROM calls without carrying them out.
 */
#include "flash.h"

#include <algorithm>
#include <cstring>

#include "impl.h"

namespace chip {

namespace {
constexpr uint32_t kSectors = kFlashSize / kSectorSize;
constexpr uint32_t kPages = kFlashSize / kPageSize;
// Thumb return instruction. A ROM entry holds nothing else, because the work is done in call().
constexpr uint16_t kBxLr = 0x4770;

void put16(std::vector<uint8_t>& m, uint32_t off, uint16_t v) {
    m[off] = static_cast<uint8_t>(v);
    m[off + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& m, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        m[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

FlashRom::FlashRom(Ctx& ctx)
    : flash(kFlashSize, 0xFF), ram(kRamSize, 0), rom(kRomSize, 0), rom6x(kRom6xSize, 0), ctx_(ctx) {
    // The IAP entry of both ROM variants, and the ROM API pointer of both.
    put16(rom, (kIapEntry & ~1u) - kRomBase, kBxLr);
    // Bit 0 of an entry address marks Thumb code and is not part of the location, so it is masked
    // off.
    put16(rom6x, (kIapEntry6x & ~1u) - kRom6xBase, kBxLr);
    put32(rom, kRomApiPointer - kRomBase, kRomApiTable);
    put32(rom6x, kRomApiPointer - kRomBase, kRomApiTable);
    // ROM API table: the fourth word points to the power API table, whose third word is the
    // set-FRO-frequency function.
    for (uint32_t i = 0; i < 8; ++i)
        put32(rom, kRomApiTable - kRomBase + 4 * i, i == 3 ? kPowerApiTable : 0);
    // Function pointers carry bit 0, since a Cortex-M0+ faults on a branch to an address without
    // it.
    for (uint32_t i = 0; i < 4; ++i)
        put32(rom, kPowerApiTable - kRomBase + 4 * i,
              i == 2 ? (kSetFroFn | 1) : (kUnmodelledFn | 1));
    put16(rom, kSetFroFn - kRomBase, kBxLr);
    put16(rom, kUnmodelledFn - kRomBase, kBxLr);
}

// Only the sector preparation is dropped; memory contents, powerLost and an armed fault stay.
void FlashRom::reset() {
    prepared_ = 0;
}

bool FlashRom::isRomFunction(uint32_t addr) const {
    addr &= ~1u;
    return addr == (kIapEntry & ~1u) || addr == (kIapEntry6x & ~1u) || addr == kSetFroFn ||
           addr == kUnmodelledFn;
}

// The result tells whether the address is a ROM entry, not whether the function succeeded: a
// refused frequency and a call after a power cut both return true.
bool FlashRom::call(uint32_t entry, uint32_t r0, uint32_t r1) {
    if (!isRomFunction(entry))
        return false;
    if (powerLost)
        return true;
    const uint32_t fn = entry & ~1u;
    if (fn == kSetFroFn) {
        if (ctx_.syscon.setFroKHz(r0)) {
            froKHz = r0;
            ctx_.emit(TraceKind::Reset, "power API: FRO set to " + std::to_string(r0) + " kHz");
        } else {
            ctx_.guestError("power API: unsupported FRO frequency %u kHz", r0);
        }
        return true;
    }
    if (fn == kUnmodelledFn) {
        ctx_.guestError("ROM: call of an unmodelled power API function");
        return true;
    }
    iap(r0, r1);
    return true;
}

uint8_t* FlashRom::ramPtr(uint32_t addr, uint32_t bytes) {
    // Subtractions avoid a wrap: `bytes` is checked first so that kRamSize - bytes cannot go below
    // zero, and addr + bytes, which could overflow, is never formed.
    if (addr >= kRamBase && bytes <= kRamSize && addr - kRamBase <= kRamSize - bytes)
        return ram.data() + (addr - kRamBase);
    if (addr >= kAliasBase && addr - kAliasBase < kAliasSize && ctx_.alias)
        return ctx_.alias(addr, bytes);
    return nullptr;
}

void FlashRom::iap(uint32_t r0, uint32_t r1) {
    uint8_t* cmdMem = ramPtr(r0, 20);
    uint8_t* resMem = ramPtr(r1, 20);
    if (!cmdMem || !resMem || (r0 & 3) || (r1 & 3)) {
        ctx_.guestError("IAP: command 0x%08X / result 0x%08X not word-aligned RAM", r0, r1);
        return;
    }
    uint32_t cmd[5];
    // The command is copied out before anything runs, so the result block may overlap it.
    std::memcpy(cmd, cmdMem, sizeof cmd);
    uint32_t res[5] = {0, 0, 0, 0, 0};
    const uint32_t op = cmd[0];
    bool cut = false;
    // Compared after the command to tell whether flash was operated on; a command refused for its
    // arguments leaves the count alone.
    const uint64_t opsBefore = ctx_.counters.flashOps;
    switch (op) {
        case 50:
            res[0] = prepare(cmd[1], cmd[2]);
            break;
        case 51:
            res[0] = copy(cmd[1], cmd[2], cmd[3]);
            break;
        case 52:
            res[0] = eraseSectors(cmd[1], cmd[2]);
            break;
        case 53:
            // On failure res[1] and res[2] receive the address and contents of the first word that
            // is not blank.
            res[0] = blankCheck(cmd[1], cmd[2], &res[1]);
            break;
        case 54:
            res[0] = CMD_SUCCESS;
            res[1] = Syscon::kDeviceId;
            break;
        case 55:
            res[0] = CMD_SUCCESS;
            res[1] = kBootVersion;
            break;
        case 56:
            res[0] = compare(cmd[1], cmd[2], cmd[3], &res[1]);
            break;
        case 59:
            res[0] = erasePages(cmd[1], cmd[2]);
            break;
        case 58:
            res[0] = CMD_SUCCESS;
            std::copy(std::begin(kUid), std::end(kUid), res + 1);
            break;
        default:
            ctx_.guestError("IAP: command %u is not modelled", op);
            res[0] = INVALID_COMMAND;
            break;
    }
    cut = powerLost;
    if (cut)
        return;  // the call never returned: the result words stay as they were
    std::memcpy(resMem, res, sizeof res);
    // This fault counts only commands that operated on flash, and cuts power after the results are
    // stored. With faultCountdown at 1, the first such command still delivers its status, and
    // later ROM calls do nothing.
    if (fault == Fault::After && ctx_.counters.flashOps != opsBefore && --faultCountdown == 0) {
        fault = Fault::None;
        powerLost = true;
        ctx_.emit(TraceKind::Flash, "power cut after flash operation");
    }
}

bool FlashRom::allPrepared(uint32_t first, uint32_t last) const {
    for (uint32_t s = first; s <= last; ++s)
        if (!((prepared_ >> s) & 1u))
            return false;
    return true;
}

// Adds to the sectors prepared so far; a rejected range changes nothing.
uint32_t FlashRom::prepare(uint32_t first, uint32_t last) {
    if (last < first || last >= kSectors)
        return INVALID_SECTOR;
    for (uint32_t s = first; s <= last; ++s)
        prepared_ |= 1u << s;
    return CMD_SUCCESS;
}

// Erases when `src` is null, otherwise programs. Callers must have checked range and preparation.
// They can ignore the false returned on a power cut, because iap() tests powerLost and discards
// their status.
bool FlashRom::operate(FlashOpKind kind, uint32_t addr, uint32_t bytes, uint64_t cycles,
                       const uint8_t* src) {
    uint32_t effective = bytes;
    bool cut = false;
    // The countdown moves only while this fault is armed. With faultCountdown 2 and faultBytes
    // 100, the first operation runs in full and the second, of 256 bytes, changes just 100.
    if (fault == Fault::During && --faultCountdown == 0) {
        fault = Fault::None;
        effective = std::min(bytes, faultBytes);
        cut = true;
    }
    // The part programs only erased flash. The AND rule below would hide a second program of
    // the same bytes, so it is a guest error: whatever data the copy carries, every byte it
    // covers must be erased (0xFF) before it.
    if (src) {
        const auto first = std::find_if(flash.begin() + addr, flash.begin() + addr + bytes,
                                        [](uint8_t b) { return b != 0xFF; });
        if (first != flash.begin() + addr + bytes) {
            ctx_.guestError("IAP: program of 0x%04X..0x%04X over written flash at 0x%04X", addr,
                            addr + bytes - 1, static_cast<uint32_t>(first - flash.begin()));
        }
    }
    const uint64_t start = ctx_.sched.now();
    for (uint32_t i = 0; i < effective; ++i) {
        uint8_t& b = flash[addr + i];
        b = src ? static_cast<uint8_t>(b & src[i]) : 0xFF;  // programming can only clear bits
    }
    ctx_.counters.flashOps++;
    // The entry keeps the requested length even after a cut; its last field tells whether the
    // operation finished.
    log.push_back({kind, addr, bytes, start, !cut});
    // Indexed by the numeric value of FlashOpKind, so the two orders must match.
    static constexpr const char* kNames[] = {"erase sectors", "erase pages", "program"};
    char msg[96];
    std::snprintf(msg, sizeof msg, "%s 0x%04X..0x%04X%s", kNames[static_cast<int>(kind)], addr,
                  addr + bytes - 1, cut ? " (power cut)" : "");
    ctx_.emit(TraceKind::Flash, msg);
    // Reports only the bytes the operation covered before any cut, with an exclusive end.
    if (effective)
        ctx_.flashChanged(addr, addr + effective);
    // A cut operation advances no time and leaves the preparation in place.
    if (cut) {
        powerLost = true;
        return false;
    }
    prepared_ = 0;  // a completed erase or copy consumes the preparation
    ctx_.flashBusy(true);
    ctx_.advance(cycles);
    ctx_.flashBusy(false);
    return true;
}

uint32_t FlashRom::eraseSectors(uint32_t first, uint32_t last) {
    if (last < first || last >= kSectors)
        return INVALID_SECTOR;
    if (!allPrepared(first, last))
        return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
    const uint32_t n = last - first + 1;
    // The time grows with the number of sectors, whereas erasePages() charges one fixed time for
    // any number of pages.
    operate(FlashOpKind::EraseSectors, first * kSectorSize, n * kSectorSize,
            n * ctx_.cfg.sectorEraseCycles, nullptr);
    return CMD_SUCCESS;
}

uint32_t FlashRom::erasePages(uint32_t first, uint32_t last) {
    if (last < first || last >= kPages)
        return INVALID_SECTOR;
    // Preparation is tracked by sector, so page numbers are converted. If a sector had 4 pages,
    // erasing pages 3 to 4 would need sectors 0 and 1.
    const uint32_t pagesPerSector = kSectorSize / kPageSize;
    if (!allPrepared(first / pagesPerSector, last / pagesPerSector))
        return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
    operate(FlashOpKind::ErasePages, first * kPageSize, (last - first + 1) * kPageSize,
            ctx_.cfg.pageEraseCycles, nullptr);
    return CMD_SUCCESS;
}

uint32_t FlashRom::copy(uint32_t dst, uint32_t src, uint32_t count) {
    // The order of the checks decides which status a call with several errors gets. Passing this
    // one also means `count` is not 0, as the modulo below requires.
    if (count != 64 && count != 256 && count != 512 && count != 1024)
        return COUNT_ERROR;
    // The destination must be a multiple of the count: 0x0180 suits a copy of 64 bytes but not one
    // of 256.
    if (dst % count)
        return DST_ADDR_ERROR;
    // The first test keeps the subtraction from wrapping.
    if (dst >= kFlashSize || kFlashSize - dst < count)
        return DST_ADDR_NOT_MAPPED;
    if (src & 3)
        return SRC_ADDR_ERROR;
    const uint8_t* from = ramPtr(src, count);
    if (!from)
        return SRC_ADDR_NOT_MAPPED;
    if (!allPrepared(dst / kSectorSize, (dst + count - 1) / kSectorSize))
        return SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION;
    // Copy the source first: it may lie in memory that the operation's time advance changes.
    std::vector<uint8_t> data(from, from + count);
    operate(FlashOpKind::Program, dst, count, ctx_.cfg.programCycles, data.data());
    return CMD_SUCCESS;
}

uint32_t FlashRom::blankCheck(uint32_t first, uint32_t last, uint32_t* res) {
    if (last < first || last >= kSectors)
        return INVALID_SECTOR;
    // Stops at the first word with a cleared bit, so `res` is written only on failure.
    for (uint32_t a = first * kSectorSize; a < (last + 1) * kSectorSize; a += 4) {
        uint32_t w;
        std::memcpy(&w, &flash[a], 4);
        if (w != 0xFFFFFFFFu) {
            res[0] = a;
            res[1] = w;
            return SECTOR_NOT_BLANK;
        }
    }
    return CMD_SUCCESS;
}

uint32_t FlashRom::compare(uint32_t a, uint32_t b, uint32_t count, uint32_t* res) {
    if ((a & 3) || (b & 3))
        return (a & 3) ? DST_ADDR_ERROR : SRC_ADDR_ERROR;
    if (count & 3)
        return COUNT_ERROR;
    // Needs the whole range to fit in flash; otherwise the address is tried as RAM or alias
    // memory, and null means it is not mapped.
    auto where = [&](uint32_t addr) -> const uint8_t* {
        if (addr < kFlashSize && kFlashSize - addr >= count)
            return flash.data() + addr;
        return ramPtr(addr, count);
    };
    const uint8_t* pa = where(a);
    const uint8_t* pb = where(b);
    if (!pa)
        return DST_ADDR_NOT_MAPPED;
    if (!pb)
        return SRC_ADDR_NOT_MAPPED;
    for (uint32_t i = 0; i < count; i += 4) {
        if (std::memcmp(pa + i, pb + i, 4) != 0) {
            // The result is the offset of the first differing word, not of the byte: a difference
            // in byte 6 gives 4. A count of 0 never gets here and succeeds if both addresses are
            // mapped.
            res[0] = i;
            return COMPARE_ERROR;
        }
    }
    return CMD_SUCCESS;
}

}  // namespace chip

// The two slots' headers and the slot choice the boot loader makes at a WRITE_BLOCK of block 16.
#include <algorithm>

#include "le_bytes.h"
#include "sblhost/operations.h"
#include "sl_image_rule.h"
#include "sl_pin_checksum.h"
#include "sl_protocol.h"

namespace sblhost {

bool SlotHeader::hasMarker() const {
    return marker == IMG_HEADER_MARKER;
}

bool SlotHeader::pinsValid() const {
    uint8_t x = 0;
    for (size_t i = 0; i < 7; ++i) {
        x ^= pins[i];
    }
    if (x != pins[7] || pins[1] > SL_SPI1) {
        return false;
    }
    const uint8_t port = PINCFG_GET_PORT(pins[2]);
    return port == 0 || (port == 1 && PINCFG_GET_PIN(pins[2]) <= 17);
}

bool SlotHeader::erased() const {
    return marker == 0xFFFFFFFF && crcLen == 0xFFFFFFFF && crcValue == 0xFFFFFFFF &&
           version == 0xFFFFFFFF &&
           std::all_of(pins.begin(), pins.end(), [](uint8_t b) { return b == 0xFF; });
}

bool SlotState::redirects() const {
    // FW_INDEX 1 (new blocks to slot 2): slot 1 valid, unless slot 2 is valid with a version
    // at least as high.
    const bool valid1 = slot1.validForSlotChoice();
    const bool valid2 = slot2.validForSlotChoice();
    return valid1 && !(valid2 && slot1.version <= slot2.version);
}

SlotHeader decodeHeader(const std::vector<uint8_t>& b) {
    SlotHeader h;
    if (b.size() < kBlockBytes) {
        return h;
    }
    const uint8_t* p = &b[SL_BOOTAPP_IMGHDR_OFS];
    h.marker = load32le(p);
    std::copy(p + 4, p + 12, h.pins.begin());
    h.crcLen = load32le(p + 12);
    h.crcValue = load32le(p + 16);
    h.version = load32le(&b[SL_IMG_VERSION_OFS]);
    return h;
}

Result<SlotState> readSlotState(Device& dev, bool wholeSlot2) {
    Result<SlotState> r;
    auto first = dev.readBlock(kFirstAppBlock);
    if (!first.ok()) {
        r.outcome = first.outcome;
        r.status = first.status;
        return r;
    }
    r.value.slot1 = decodeHeader(first.value);
    const auto check = dev.checkImage();
    if (!check.ok()) {
        r.outcome = check.outcome;
        r.status = check.status;
        return r;
    }
    r.value.slot1.checkWord = check.value;

    // Slot 2's check word is computed here by the boot loader's own rule, from the blocks its
    // CRC length covers (none beyond the header when no CRC is computed). Whether the slot is
    // erased needs all of it.
    const auto slot2Blocks = static_cast<uint16_t>(kFlashBlocks - kSlot2Block);
    std::vector<uint8_t> slot2;
    auto readUpTo = [&](uint16_t blocks) {
        while (slot2.size() < size_t{blocks} * kBlockBytes) {
            const auto nr = static_cast<uint16_t>(kSlot2Block + slot2.size() / kBlockBytes);
            auto blk = dev.readBlock(nr);
            if (!blk.ok()) {
                r.outcome = blk.outcome;
                r.status = blk.status;
                return false;
            }
            slot2.insert(slot2.end(), blk.value.begin(), blk.value.end());
        }
        return true;
    };
    if (!readUpTo(wholeSlot2 ? slot2Blocks : 1)) {
        return r;
    }
    r.value.slot2 = decodeHeader(slot2);
    const uint32_t crcLen = r.value.slot2.crcLen;
    if (slCrcLenComputed(SL_BOOTAPP_ADDR2, crcLen) &&
        !readUpTo(static_cast<uint16_t>((crcLen + kBlockBytes - 1) / kBlockBytes))) {
        return r;
    }
    r.value.slot2.checkWord = slImageCheckWord(slot2.data(), slot2.size(), SL_BOOTAPP_ADDR2);
    r.value.slot2Erased =
        wholeSlot2 && std::all_of(slot2.begin(), slot2.end(), [](uint8_t v) { return v == 0xFF; });
    return r;
}

}  // namespace sblhost

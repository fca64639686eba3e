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

SlotHeader decodeHeaderPiece(const uint8_t* p) {
    static_assert(SL_IMG_VERSION_OFS + 4 <= SL_BOOTAPP_IMGHDR_OFS + kHeaderPieceBytes);
    SlotHeader h;
    h.marker = load32le(p);
    std::copy(p + 4, p + 12, h.pins.begin());
    h.crcLen = load32le(p + 12);
    h.crcValue = load32le(p + 16);
    h.version = load32le(p + (SL_IMG_VERSION_OFS - SL_BOOTAPP_IMGHDR_OFS));
    return h;
}

SlotHeader decodeHeader(const std::vector<uint8_t>& b) {
    if (b.size() < kBlockBytes) {
        return SlotHeader{};
    }
    return decodeHeaderPiece(&b[SL_BOOTAPP_IMGHDR_OFS]);
}

namespace {

template <typename T, typename U>
void copyFailure(Result<T>& to, const Result<U>& from) {
    to.outcome = from.outcome;
    to.status = from.status;
}

// The header piece of the slot starting at `block`: READ_SUBBLOCK of the 32 bytes at 0x100.
Result<FlashPiece> readHeaderPiece(Device& dev, uint16_t block) {
    Result<FlashPiece> r;
    const auto sub =
        dev.readSubBlock(block, kHeaderPieceBytes, SL_BOOTAPP_IMGHDR_OFS / kHeaderPieceBytes);
    copyFailure(r, sub);
    if (sub.ok()) {
        r.value = FlashPiece{block, static_cast<uint16_t>(SL_BOOTAPP_IMGHDR_OFS), sub.value};
    }
    return r;
}

}  // namespace

Result<SlotState> readSlotState(Device& dev, bool wholeSlot2) {
    Result<SlotState> r;
    const auto piece1 = readHeaderPiece(dev, kFirstAppBlock);
    if (!piece1.ok()) {
        copyFailure(r, piece1);
        return r;
    }
    r.value.slot1Piece = piece1.value;
    r.value.slot1 = decodeHeaderPiece(piece1.value.bytes.data());
    const auto check = dev.checkImage();
    if (!check.ok()) {
        copyFailure(r, check);
        return r;
    }
    r.value.slot1.checkWord = check.value;

    const auto piece2 = readHeaderPiece(dev, kSlot2Block);
    if (!piece2.ok()) {
        copyFailure(r, piece2);
        return r;
    }
    r.value.slot2Piece = piece2.value;
    r.value.slot2 = decodeHeaderPiece(piece2.value.bytes.data());

    // Slot 2's check word is computed here by the boot loader's own rule. Without a CRC it
    // depends on the header's CRC length and value alone; with one, on the blocks its CRC
    // length covers, which are read whole. Whether the slot is erased needs all of it.
    const auto slot2Blocks = static_cast<uint16_t>(kFlashBlocks - kSlot2Block);
    const uint32_t crcLen = r.value.slot2.crcLen;
    uint16_t blocks = wholeSlot2 ? slot2Blocks : 0;
    if (!wholeSlot2 && slCrcLenComputed(SL_BOOTAPP_ADDR2, crcLen)) {
        blocks = static_cast<uint16_t>((crcLen + kBlockBytes - 1) / kBlockBytes);
    }
    std::vector<uint8_t> slot2;
    for (uint16_t i = 0; i < blocks; ++i) {
        auto blk = dev.readBlock(static_cast<uint16_t>(kSlot2Block + i));
        if (!blk.ok()) {
            copyFailure(r, blk);
            return r;
        }
        slot2.insert(slot2.end(), blk.value.begin(), blk.value.end());
    }
    if (blocks == 0) {
        // The bytes before the header do not enter a check that computes no CRC; erased
        // stands in for them.
        slot2.assign(SL_BOOTAPP_IMGHDR_OFS, 0xFF);
        slot2.insert(slot2.end(), piece2.value.bytes.begin(), piece2.value.bytes.end());
    }
    r.value.slot2.checkWord = slImageCheckWord(slot2.data(), slot2.size(), SL_BOOTAPP_ADDR2);
    r.value.slot2Erased =
        wholeSlot2 && std::all_of(slot2.begin(), slot2.end(), [](uint8_t v) { return v == 0xFF; });
    return r;
}

}  // namespace sblhost

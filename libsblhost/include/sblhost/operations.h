// Whole-image operations on top of the per-command calls: the slot state, an update that
// resumes by sector comparison, verification, read-back, slot erase and a checked start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sblhost/device.h"

namespace sblhost {

// One slot's image header as flash holds it, and the boot loader's check of it.
struct SlotHeader {
    uint32_t marker = 0;
    std::array<uint8_t, 8> pins{};  // SL_PINSETUP_T bytes
    uint32_t crcLen = 0;
    uint32_t crcValue = 0;
    uint32_t version = 0;
    uint32_t checkWord = 0;  // 0: the slot passes the boot loader's CRC check
    bool hasMarker() const;
    bool pinsValid() const;  // checksum, ifSel and IRQ pin as the boot loader checks them
    bool erased() const;     // header and version all 0xFF
    // Valid for the slot choice of WRITE_BLOCK: version non-zero and the check passes.
    bool validForSlotChoice() const { return version != 0 && checkWord == 0; }
};

// Bytes of flash as read earlier in this session.
struct FlashPiece {
    uint16_t block = 0;
    uint16_t offset = 0;  // within the block
    std::vector<uint8_t> bytes;
};

// The part of a slot's first block that holds the image header and the version word (the
// 32-byte sub-block at 0x100): all the slot logic needs of a slot, at a sixteenth of a block.
inline constexpr unsigned kHeaderPieceBytes = 32;

struct SlotState {
    SlotHeader slot1, slot2;
    bool slot2Erased = false;           // every byte of slot 2 is 0xFF (known when read whole)
    FlashPiece slot1Piece, slot2Piece;  // the header pieces the state was decoded from
    // A WRITE_BLOCK of block 16 would send the image to slot 2.
    bool redirects() const;
};

// Reads both headers (their header pieces); slot 1's check word from CHECK_IMAGE, slot 2's
// computed by the boot loader's rule, from the blocks its CRC length covers when it computes a
// CRC. `wholeSlot2`: all of slot 2 is read, to tell whether it is erased.
Result<SlotState> readSlotState(Device& dev, bool wholeSlot2);
// The header at offset 0x100 of a block that starts a slot.
SlotHeader decodeHeader(const std::vector<uint8_t>& firstBlock);
// The same from the header piece alone (kHeaderPieceBytes from offset 0x100).
SlotHeader decodeHeaderPiece(const uint8_t* piece);

enum class WriteMode { Blocks, SubBlocks, Pages };

struct UpdateOptions {
    WriteMode mode = WriteMode::Blocks;
    size_t subBlockBytes = 128;
    // Blocks are sent as numbered from 16; `landingBlock` is where they land (40 when the
    // device redirects a block-mode update to slot 2). Sub-block and page modes address it.
    uint16_t landingBlock = kFirstAppBlock;
    // Compare each sector with the image first and skip those that hold it already. Off for
    // encrypted images, whose flash content differs from the file.
    bool resume = true;
    // Flash read before the update and not changed since (the header pieces of the slot
    // logic). A sector that one of them shows to differ from the image is written without
    // reading it again; one they agree with is compared as any other.
    std::vector<FlashPiece> known;
};

struct Progress {
    uint64_t doneBytes = 0;  // image bytes dealt with (sent or found in place)
    uint64_t totalBytes = 0;
};

struct UpdateReport {
    Outcome outcome = Outcome::Ok;
    uint32_t status = 0;
    unsigned sectorsTotal = 0;
    unsigned sectorsSkipped = 0;  // found holding the right bytes
    unsigned sectorsWritten = 0;
    uint64_t bytesSent = 0;  // image bytes sent
    uint16_t failedBlock = 0;
};

using ProgressFn = std::function<void(const Progress&)>;

// Writes `image` (from 0x2000, a whole number of blocks) sector by sector.
UpdateReport update(Device& dev, const std::vector<uint8_t>& image, const UpdateOptions& opts,
                    const ProgressFn& progress = {});

struct VerifyReport {
    Outcome outcome = Outcome::Ok;
    uint32_t status = 0;
    unsigned blocksDiffering = 0;
    uint16_t firstDifferingBlock = 0;
    bool matches() const { return outcome == Outcome::Ok && blocksDiffering == 0; }
};
// Compares flash from `landingBlock` on with `image` by READ_BLOCK.
VerifyReport verify(Device& dev, const std::vector<uint8_t>& image,
                    uint16_t landingBlock = kFirstAppBlock, const ProgressFn& progress = {});

// Blocks [first, end) read back.
Result<std::vector<uint8_t>> readImage(Device& dev, uint16_t first, uint16_t end,
                                       const ProgressFn& progress = {});
// The blocks of slot 1's image by its header's CRC length, or blocks 16-63 without a header.
void defaultReadRange(const SlotHeader& slot1, uint16_t& first, uint16_t& end);

// Erases sectors [first, end).
Result<Empty> eraseSectors(Device& dev, uint16_t first, uint16_t end);
// Slot 1: sectors 8-19; slot 2: 20-31.
Result<Empty> eraseSlot(Device& dev, int slot);

// CHECK_IMAGE, then BOOT only when it passes: Status with the check word otherwise.
Result<uint32_t> bootChecked(Device& dev);

}  // namespace sblhost

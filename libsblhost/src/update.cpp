// Update by sectors with resume, verification, read-back, erase and the checked start.
#include <algorithm>
#include <cstring>

#include "sblhost/operations.h"

namespace sblhost {
namespace {

constexpr uint16_t kBlocksPerSector = kSectorBytes / kBlockBytes;

// The target can be a report as well as a Result, since only its outcome and status are set. A
// value or count gathered before the failure stays in place.
template <typename T, typename U>
void copyFailure(T& to, const Result<U>& from) {
    to.outcome = from.outcome;
    to.status = from.status;
}

constexpr unsigned kGlanceBytes = 32;  // the smallest sub-block

// Whether flash from `block` on already holds the sector's bytes. The first sub-block is looked
// at first, so that a sector that differs (an erased one, above all) costs a short read only.
Result<bool> sectorInPlace(Device& dev, uint16_t block, const uint8_t* expected) {
    Result<bool> r;
    // Index 0 asks for the first 32 bytes of the sector's first block. A mismatch settles the
    // answer without a full block read; a match proves nothing yet.
    const auto glance = dev.readSubBlock(block, kGlanceBytes, 0);
    if (!glance.ok()) {
        copyFailure(r, glance);
        return r;
    }
    if (std::memcmp(glance.value.data(), expected, kGlanceBytes) != 0) {
        r.value = false;
        return r;
    }
    // The whole sector is compared, including blocks past the end of the image, where the caller
    // expects 0xFF. Leftover data there makes the sector count as not in place.
    for (uint16_t i = 0; i < kBlocksPerSector; ++i) {
        auto b = dev.readBlock(static_cast<uint16_t>(block + i));
        if (!b.ok()) {
            copyFailure(r, b);
            return r;
        }
        if (std::memcmp(b.value.data(), expected + i * kBlockBytes, kBlockBytes) != 0) {
            r.value = false;
            return r;
        }
    }
    r.value = true;
    return r;
}

// Whether a piece of flash known from earlier shows that the sector landing at `block` differs
// from `expected`.
bool knownToDiffer(const std::vector<FlashPiece>& known, uint16_t block, const uint8_t* expected) {
    // A piece can only prove a difference. With no pieces, or only matching ones, the result is
    // false and the caller still has to read the flash. An outdated piece costs at most a needless
    // rewrite.
    for (const FlashPiece& p : known) {
        // Pieces from other sectors are passed over, and so is one that runs past the end of its
        // block, which could otherwise make the comparison read beyond the expected bytes.
        if (p.block < block || p.block >= block + kBlocksPerSector ||
            p.offset + p.bytes.size() > kBlockBytes) {
            continue;
        }
        // A piece at offset 256 of block 17, for a sector landing at block 16, is compared with
        // the bytes at kBlockBytes + 256.
        const uint8_t* at = expected + (p.block - block) * kBlockBytes + p.offset;
        if (std::memcmp(p.bytes.data(), at, p.bytes.size()) != 0) {
            return true;
        }
    }
    return false;
}

// imageBlock counts from the start of the image, landing from the start of flash. Sending stops at
// the first failure, which is returned, so the sector may then be partly written.
Result<Empty> writeSector(Device& dev, const UpdateOptions& o, uint16_t imageBlock,
                          unsigned blocksInImage, const uint8_t* bytes) {
    const auto landing = static_cast<uint16_t>(o.landingBlock + imageBlock);
    Result<Empty> r;
    switch (o.mode) {
        case WriteMode::Blocks:
            // Numbered from block 16: the boot loader's slot choice decides where they land.
            for (unsigned i = 0; i < blocksInImage && r.ok(); ++i) {
                // landingBlock does not steer these writes, yet a resuming update compares flash
                // there. It must therefore name the slot the boot loader will choose.
                r = dev.writeBlock(static_cast<uint16_t>(kFirstAppBlock + imageBlock + i),
                                   bytes + i * kBlockBytes);
            }
            return r;
        case WriteMode::SubBlocks:
            for (unsigned i = 0; i < blocksInImage && r.ok(); ++i) {
                // These block numbers address the landing place directly. A sub-block size that
                // does not divide the block evenly comes back as a range error before anything is
                // sent.
                r = dev.writeBlockBySubBlocks(static_cast<uint16_t>(landing + i),
                                              bytes + i * kBlockBytes, o.subBlockBytes);
            }
            return r;
        case WriteMode::Pages: {
            // Pages are programmed only into erased flash: the sector is erased first, and
            // pages that are to stay erased are not sent.
            r = dev.sectorErase(static_cast<uint16_t>(landing / kBlocksPerSector));
            // A failed erase leaves r not ok, so no page is programmed. The erase divides landing
            // by the blocks per sector, so landing has to be the first block of a sector.
            const size_t pages = blocksInImage * (kBlockBytes / kPageBytes);
            const auto firstPage = static_cast<uint16_t>(landing * (kBlockBytes / kPageBytes));
            for (size_t p = 0; p < pages && r.ok(); ++p) {
                const uint8_t* page = bytes + p * kPageBytes;
                if (std::all_of(page, page + kPageBytes, [](uint8_t v) { return v == 0xFF; })) {
                    continue;
                }
                r = dev.pageWrite(static_cast<uint16_t>(firstPage + p), page);
            }
            return r;
        }
    }
    return r;
}

}  // namespace

// Sectors go in ascending order and the first failure ends the run. Calling again with resume set
// skips those already in place. Written data is not read back here; verify does that.
UpdateReport update(Device& dev, const std::vector<uint8_t>& imageIn, const UpdateOptions& o,
                    const ProgressFn& progress) {
    UpdateReport rep;
    std::vector<uint8_t> image = imageIn;
    // The size is rounded up to whole blocks: one block plus 1 byte becomes two blocks, filled
    // with 0xFF like erased flash. An empty image stays empty, and no sector is touched.
    image.resize((image.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, 0xFF);
    const auto blocks = static_cast<unsigned>(image.size() / kBlockBytes);
    rep.sectorsTotal = (blocks + kBlocksPerSector - 1) / kBlocksPerSector;
    Progress pr{0, image.size()};
    if (progress) {
        progress(pr);
    }
    std::vector<uint8_t> sector(kSectorBytes);
    for (unsigned s = 0; s < rep.sectorsTotal; ++s) {
        const auto firstBlock = static_cast<uint16_t>(s * kBlocksPerSector);
        // The last sector may be part filled: with two blocks per sector, a 3-block image has 2
        // sectors, and the second gets min(2, 3 - 2) = 1 block.
        const unsigned inImage = std::min<unsigned>(kBlocksPerSector, blocks - firstBlock);
        // An even block alone still erases its whole sector: the odd half is expected erased.
        std::fill(sector.begin(), sector.end(), 0xFF);
        std::memcpy(sector.data(), image.data() + firstBlock * kBlockBytes, inImage * kBlockBytes);
        bool inPlace = false;
        const auto landing = static_cast<uint16_t>(o.landingBlock + firstBlock);
        // A known difference saves the comparison reads. Without resume, each sector is written
        // unseen.
        if (o.resume && !knownToDiffer(o.known, landing, sector.data())) {
            const auto cmp = sectorInPlace(dev, landing, sector.data());
            if (!cmp.ok()) {
                copyFailure(rep, cmp);
                // This is the first block of the sector, not necessarily the one whose transfer
                // failed.
                rep.failedBlock = landing;
                return rep;
            }
            inPlace = cmp.value;
        }
        if (inPlace) {
            ++rep.sectorsSkipped;
        } else {
            const auto w = writeSector(dev, o, firstBlock, inImage, sector.data());
            if (!w.ok()) {
                copyFailure(rep, w);
                rep.failedBlock = landing;
                return rep;
            }
            ++rep.sectorsWritten;
            rep.bytesSent += inImage * kBlockBytes;
        }
        // Skipped sectors count as done too, so progress reaches the total on success.
        pr.doneBytes += inImage * kBlockBytes;
        if (progress) {
            progress(pr);
        }
    }
    return rep;
}

// A difference does not change the outcome, which reports only failed reads. Callers must check
// blocksDiffering as well.
VerifyReport verify(Device& dev, const std::vector<uint8_t>& imageIn, uint16_t landingBlock,
                    const ProgressFn& progress) {
    VerifyReport rep;
    std::vector<uint8_t> image = imageIn;
    image.resize((image.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, 0xFF);
    Progress pr{0, image.size()};
    for (size_t i = 0; i < image.size() / kBlockBytes; ++i) {
        const auto nr = static_cast<uint16_t>(landingBlock + i);
        auto b = dev.readBlock(nr);
        if (!b.ok()) {
            copyFailure(rep, b);
            return rep;
        }
        if (std::memcmp(b.value.data(), image.data() + i * kBlockBytes, kBlockBytes) != 0) {
            // READ_BLOCK's request has no CRC: a flipped bit in its block number reads another
            // block with a correct answer. A difference counts once a second read shows it.
            b = dev.readBlock(nr);
            if (!b.ok()) {
                copyFailure(rep, b);
                return rep;
            }
        }
        if (std::memcmp(b.value.data(), image.data() + i * kBlockBytes, kBlockBytes) != 0) {
            if (rep.blocksDiffering == 0) {
                // A flash block number, not an index into the image; it has meaning only when
                // blocksDiffering is not zero.
                rep.firstDifferingBlock = nr;
            }
            ++rep.blocksDiffering;
        }
        pr.doneBytes += kBlockBytes;
        if (progress) {
            progress(pr);
        }
    }
    return rep;
}

Result<std::vector<uint8_t>> readImage(Device& dev, uint16_t first, uint16_t end,
                                       const ProgressFn& progress) {
    Result<std::vector<uint8_t>> r;
    // end is exclusive. The test keeps a reversed range from turning into a huge total; such a
    // range reads nothing and succeeds.
    Progress pr{0, end > first ? uint64_t(end - first) * kBlockBytes : 0};
    for (uint16_t b = first; b < end; ++b) {
        auto blk = dev.readBlock(b);
        if (!blk.ok()) {
            // Blocks read before the failure remain in the value.
            copyFailure(r, blk);
            return r;
        }
        r.value.insert(r.value.end(), blk.value.begin(), blk.value.end());
        pr.doneBytes += kBlockBytes;
        if (progress) {
            progress(pr);
        }
    }
    return r;
}

void defaultReadRange(const SlotHeader& slot1, uint16_t& first, uint16_t& end) {
    first = kFirstAppBlock;
    end = kFlashBlocks;
    const uint32_t slot1Bytes = (kSlot2Block - kFirstAppBlock) * kBlockBytes;
    // Without the marker, or with a length of zero or beyond two slots, the range stays at the
    // whole application flash. The upper bound also keeps the rounding below from overflowing.
    if (slot1.hasMarker() && slot1.crcLen > 0 && slot1.crcLen <= 2 * slot1Bytes) {
        end =
            static_cast<uint16_t>(kFirstAppBlock + (slot1.crcLen + kBlockBytes - 1) / kBlockBytes);
    }
}

// The numbers are sectors, not blocks, and end is exclusive. After a failure the earlier sectors
// stay erased.
Result<Empty> eraseSectors(Device& dev, uint16_t first, uint16_t end) {
    Result<Empty> r;
    for (uint16_t s = first; s < end && r.ok(); ++s) {
        r = dev.sectorErase(s);
    }
    return r;
}

Result<Empty> eraseSlot(Device& dev, int slot) {
    // Slot 1 covers sectors 8 to 19 and slot 2 sectors 20 to 31. Any number other than 1 selects
    // the second range.
    return slot == 1 ? eraseSectors(dev, 8, 20) : eraseSectors(dev, 20, 32);
}

Result<uint32_t> bootChecked(Device& dev) {
    auto c = dev.checkImage();
    if (!c.ok()) {
        return c;
    }
    if (c.value != 0) {
        // The exchange itself succeeded, so the outcome is changed to make ok() false, and BOOT is
        // not sent.
        c.outcome = Outcome::Status;
        c.status = c.value;
        return c;
    }
    // BOOT gets no answer: success means that the byte was written, not that the application is
    // running.
    const auto b = dev.boot();
    copyFailure(c, b);
    return c;
}

}  // namespace sblhost

// Per-address cache of translated blocks' costs, so each block is decoded once. Entries of
// code that the boot ROM rewrote are dropped with the translated code.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vcpu/thumb_cost.h"

namespace vcpu {

class BlockCostCache {
  public:
    void addRegion(uint32_t base, uint32_t size, bool rom) {
        regions_.push_back({base, size, rom, std::vector<Entry>(size / 2)});
    }

    bool inRom(uint32_t address) const {
        for (const auto& r : regions_) {
            if (address - r.base < r.size) {
                return r.rom;
            }
        }
        return false;
    }

    // `read(buf)` fills buf with the block's bytes when the cost is not known yet.
    template <typename Reader>
    BlockCost lookup(uint32_t address, uint32_t size, Reader&& read) {
        Entry* e = find(address);
        if (e != nullptr && e->size == size) {
            return e->cost;
        }
        std::vector<uint8_t> code(size);
        BlockCost cost{1, 1};
        if (size > 0 && read(code.data())) {
            cost = thumbBlockCost(code.data(), size);
        }
        if (e != nullptr && size <= 0xFFFF) {
            *e = Entry{static_cast<uint16_t>(size), cost};
        }
        return cost;
    }

    // Drops every block that overlaps [begin, end).
    void invalidate(uint32_t begin, uint32_t end) {
        for (auto& r : regions_) {
            for (size_t i = 0; i < r.entries.size(); ++i) {
                const uint32_t start = r.base + static_cast<uint32_t>(2 * i);
                Entry& e = r.entries[i];
                if (e.size != 0 && start < end && start + e.size > begin) {
                    e = Entry{};
                }
            }
        }
    }

  private:
    struct Entry {
        uint16_t size = 0;
        BlockCost cost;
    };
    struct Region {
        uint32_t base;
        uint32_t size;
        bool rom;
        std::vector<Entry> entries;
    };

    Entry* find(uint32_t address) {
        for (auto& r : regions_) {
            if (address - r.base < r.size) {
                return &r.entries[(address - r.base) / 2];
            }
        }
        return nullptr;
    }

    std::vector<Region> regions_;
};

}  // namespace vcpu

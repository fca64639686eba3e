// The key area's state: erased means no key, a share block with its intact record means
// secure mode, and every other content locks the variant.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sl_crc32.h"
#include "sl_protocol.h"
#include "vl_secure.h"

namespace {

constexpr size_t kAreaBytes = SL_KEY_AREA_END - SL_KEY_ADDR;
constexpr size_t kRecordOfs = SL_KEY_RECORD_ADDR - SL_KEY_ADDR;

void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }
}

std::vector<uint8_t> installedArea() {
    std::vector<uint8_t> a(kAreaBytes, 0xFF);
    for (size_t i = 0; i < SL_KEY_BYTES; ++i) {
        a[i] = static_cast<uint8_t>(i * 29 + 7);
    }
    putLe32(a, kRecordOfs, SL_KEY_RECORD_MAGIC);
    putLe32(a, kRecordOfs + 4, crc32Compute(a.data(), SL_KEY_BYTES));
    return a;
}

TEST(VariantKeyState, ErasedIsNoKeyAndAnIntactRecordIsInstalled) {
    EXPECT_EQ(vlKeyState(std::vector<uint8_t>(kAreaBytes, 0xFF).data()), VL_KEY_NONE);
    EXPECT_EQ(vlKeyState(installedArea().data()), VL_KEY_INSTALLED);
}

TEST(VariantKeyState, EverySingleByteChangeOfAnInstalledAreaLocks) {
    const auto good = installedArea();
    for (size_t i = 0; i < kAreaBytes; ++i) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            auto a = good;
            a[i] ^= flip;
            EXPECT_EQ(vlKeyState(a.data()), VL_KEY_DAMAGED) << "byte " << i << " ^ " << int(flip);
        }
    }
}

TEST(VariantKeyState, EveryByteWrittenIntoAnErasedAreaLocks) {
    // A torn factory programming: anything but all 0xFF without a valid record.
    for (size_t i = 0; i < kAreaBytes; ++i) {
        std::vector<uint8_t> a(kAreaBytes, 0xFF);
        a[i] = 0x00;
        EXPECT_EQ(vlKeyState(a.data()), VL_KEY_DAMAGED) << "byte " << i;
    }
}

}  // namespace

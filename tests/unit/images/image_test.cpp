// Checks over the built firmware images in build/firmware: the boot loader images (size, vector
// table and its checksum, key area, entry word) and the example applications (vector table and
// image header as linked).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "elf_reader.h"

namespace image_test {
namespace {

constexpr bool kFirmwareBuilt = QVT_TEST_FW_BUILT != 0;
const std::string kFwDir = QVT_TEST_FW_DIR;

constexpr uint32_t kCoreVectors = 16;
constexpr uint32_t kI2c1Irq = 7;
constexpr uint32_t kI2c0Irq = 8;
constexpr uint32_t kReservedIrq = 6;

// Reads a little-endian word: bytes 38 0B 00 10 give 0x10000B38. There is no bounds check, so
// tests assert the image size first. The top byte is cast before the shift because a uint8_t
// promotes to a signed int, and shifting by 24 could reach its sign bit.
uint32_t word(const std::vector<uint8_t>& img, uint32_t ofs) {
    return img[ofs] | img[ofs + 1] << 8 | img[ofs + 2] << 16 |
           static_cast<uint32_t>(img[ofs + 3]) << 24;
}

// The range is half-open: `to` itself is not looked at. Both offsets must lie within the image.
bool allBytes(const std::vector<uint8_t>& img, uint32_t from, uint32_t to, uint8_t value) {
    return std::all_of(img.begin() + from, img.begin() + to,
                       [value](uint8_t b) { return b == value; });
}

// Holds one image in two forms, the flat .bin and the ELF it came from. Derived fixtures call load
// from SetUp, so a skip or fatal failure in there keeps the test body from running on empty data.
class FirmwareImage : public ::testing::Test {
  protected:
    void load(const std::string& name, uint32_t linkAddr) {
        if (!kFirmwareBuilt) {
            GTEST_SKIP() << "firmware images are not built (QVT_FIRMWARE is OFF)";
        }
        bin_ = readFile(kFwDir + "/" + name + ".bin");
        ASSERT_FALSE(bin_.empty()) << kFwDir << "/" << name << ".bin missing or empty";
        std::string error;
        auto elf = readElf(kFwDir + "/" + name + ".elf", error);
        ASSERT_TRUE(elf) << error;
        elf_ = *elf;
        linkAddr_ = linkAddr;
    }

    // A missing symbol fails the test but lets it continue with 0, so one run reports all missing
    // names. Callers OR the result with 1, since a vector to Thumb code has bit 0 set whether or
    // not the symbol value carries it.
    uint32_t symbol(const std::string& name) {
        auto s = elf_.find(name);
        EXPECT_TRUE(s) << "symbol " << name << " missing";
        return s ? s->value : 0;
    }

    // Every loaded byte of the ELF is in the flat image at its load address.
    void expectBinMatchesElf() {
        for (const ElfSegment& seg : elf_.segments) {
            // Must precede the subtraction, which is unsigned and would wrap for a segment below
            // the link address. For an application linked at 0x2000, a segment at 0x2100 is
            // compared from offset 0x100.
            ASSERT_GE(seg.loadAddr, linkAddr_);
            const uint32_t ofs = seg.loadAddr - linkAddr_;
            ASSERT_LE(ofs + seg.bytes.size(), bin_.size());
            // The comparison runs one way: bytes of the .bin outside all segments, such as
            // padding, are left to the tests that check erased areas.
            EXPECT_TRUE(std::equal(seg.bytes.begin(), seg.bytes.end(), bin_.begin() + ofs))
                << "segment at 0x" << std::hex << seg.loadAddr << " differs from the .bin";
        }
    }

    std::vector<uint8_t> bin_;
    ElfFile elf_;
    uint32_t linkAddr_ = 0;
};

// ---- Boot loader images ---------------------------------------------------------------------

class BootLoaderImage : public FirmwareImage, public ::testing::WithParamInterface<const char*> {
  protected:
    // The boot loader is linked at 0, so in these tests a file offset and a flash address are the
    // same number.
    void SetUp() override { load(GetParam(), 0); }
};

TEST_P(BootLoaderImage, IsEightKilobytesWithTheVectorChecksum) {
    ASSERT_EQ(bin_.size(), 8192u);
    // The sum is meant to wrap at 32 bits. Word 7 is the negated sum of words 0 to 6: if those
    // added up to 0x10001000, it would have to be 0xEFFFF000.
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 8; ++w) {
        sum += word(bin_, 4 * w);
    }
    EXPECT_EQ(sum, 0u) << "words 0-7 must add up to 0";
    EXPECT_EQ(word(bin_, 0), 0x10000B38u) << "initial stack pointer";
    EXPECT_EQ(word(bin_, 4), symbol("Reset_Handler") | 1u);
    expectBinMatchesElf();
}

TEST_P(BootLoaderImage, VectorTableLayout) {
    ASSERT_EQ(bin_.size(), 8192u);
    // Word 7 is left out of the list because it holds the checksum.
    for (uint32_t w : {4u, 5u, 6u, 8u, 9u, 10u, 12u, 13u}) {
        EXPECT_EQ(word(bin_, 4 * w), 0u) << "reserved word " << w;
    }
    const std::string coreHandlers[] = {"NMI_Handler", "HardFault_Handler", "SVC_Handler",
                                        "PendSV_Handler", "SysTick_Handler"};
    // Runs parallel to coreHandlers: entry i is the table word of handler i, so both lists must
    // change together.
    const uint32_t coreWords[] = {2, 3, 11, 14, 15};
    std::set<uint32_t> distinct;
    for (size_t i = 0; i < 5; ++i) {
        const uint32_t v = word(bin_, 4 * coreWords[i]);
        EXPECT_EQ(v, symbol(coreHandlers[i]) | 1u) << coreHandlers[i];
        distinct.insert(v);
    }
    const uint32_t shared = symbol("IntDefaultHandler") | 1u;
    distinct.insert(shared);
    // Five core handlers plus the shared default make six different addresses. Two handlers merged
    // into one would still pass the symbol comparison above, but would shrink the set.
    EXPECT_EQ(distinct.size(), 6u) << "each fault handler loops on its own";

    for (uint32_t irq = 0; irq < 32; ++irq) {
        const uint32_t v = word(bin_, 4 * (kCoreVectors + irq));
        if (irq == kI2c0Irq) {
            EXPECT_EQ(v, symbol("I2C0_IRQHandler") | 1u);
        } else if (irq == kI2c1Irq) {
            EXPECT_EQ(v, symbol("I2C1_IRQHandler") | 1u);
        } else if (irq == kReservedIrq) {
            EXPECT_EQ(v, 0u) << "reserved interrupt line " << irq;
        } else {
            EXPECT_EQ(v, shared) << "interrupt line " << irq;
        }
    }
}

TEST_P(BootLoaderImage, EntryWordAndErasedAreas) {
    ASSERT_EQ(bin_.size(), 8192u);
    // The word at 0x1F00 is a fixed place through which the secondary entry can be found without
    // knowing where the linker put the function.
    const uint32_t entry = word(bin_, 0x1F00);
    EXPECT_EQ(entry & 1u, 1u) << "Thumb bit";
    EXPECT_EQ(entry, symbol("secondaryLoaderEntry") | 1u);
    const uint32_t code = entry & ~1u;
    // The function must lie after the vector table, which ends at 0xC0, and before the entry word
    // itself, without falling into the key area at 0x200 to 0x2FF.
    EXPECT_GE(code, 0xC0u);
    EXPECT_LT(code, 0x1F00u);
    EXPECT_FALSE(code >= 0x200 && code < 0x300) << "entry inside the key area";

    EXPECT_TRUE(allBytes(bin_, 0x200, 0x300, 0xFF)) << "key area erased";
    // The entry word takes 0x1F00 to 0x1F03, so the erased rest runs from 0x1F04 to the end of the
    // 8192 bytes.
    EXPECT_TRUE(allBytes(bin_, 0x1F04, 0x2000, 0xFF)) << "nothing behind the entry word";
    // Everything the image defines ends below the entry word.
    for (const ElfSegment& seg : elf_.segments) {
        // The segment at 0x1F00 is the entry word's own and is the one exception; any other
        // segment has to end at or before it.
        if (seg.loadAddr != 0x1F00) {
            EXPECT_LE(seg.loadAddr + seg.bytes.size(), 0x1F00u);
        }
    }
}

// RAM below 0x1000000C holds the start reason and the pin setup copy, which must survive the jump
// from an application into the boot loader. The upper limit leaves 0x10000B38 - 0x10000738 = 0x400
// bytes below the initial stack pointer.
TEST_P(BootLoaderImage, VariablesLeaveTheHandOverWordsAlone) {
    for (const char* name : {"recvBuff", "sendBuff", "slIfConfig", "App_CRC_Flag1"}) {
        const uint32_t addr = symbol(name);
        EXPECT_GE(addr, 0x1000000Cu) << name;
        EXPECT_LT(addr, 0x10000738u) << name << " below the stack";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, BootLoaderImage, ::testing::Values("sbl", "sbl_i2c"));

// ---- Example applications ---------------------------------------------------------------------

struct AppCase {
    const char* name;
    // The eight header bytes after the marker, the last being the XOR of the other seven.
    std::vector<uint8_t> pinSetup;
    uint32_t version;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages; without
// it, it would dump the raw bytes of the struct.
void PrintTo(const AppCase& c, std::ostream* os) {
    *os << c.name;
}

class AppImage : public FirmwareImage, public ::testing::WithParamInterface<AppCase> {
  protected:
    // Applications are linked at 0x2000, so header offset 0x100 in the file is address 0x2100 in
    // the symbol checks.
    void SetUp() override { load(GetParam().name, 0x2000); }
};

TEST_P(AppImage, VectorTable) {
    // The header's last word is at 0x114, so 0x118 bytes are the least that the reads in this test
    // and the next one need.
    ASSERT_GE(bin_.size(), 0x118u);
    EXPECT_EQ(word(bin_, 0), 0x10000200u) << "initial stack pointer";
    EXPECT_EQ(word(bin_, 4), symbol("Reset_Handler") | 1u);
    // Unlike in the boot loader images, word 7 is included here and must be 0.
    for (uint32_t w = 4; w <= 10; ++w) {
        EXPECT_EQ(word(bin_, 4 * w), 0u) << "word " << w << " (word 7 carries no checksum)";
    }
    EXPECT_EQ(word(bin_, 48), 0u);
    EXPECT_EQ(word(bin_, 52), 0u);
    for (uint32_t w : {2u, 3u, 11u, 14u, 15u}) {
        const uint32_t v = word(bin_, 4 * w);
        EXPECT_EQ(v & 1u, 1u) << "handler word " << w;
        // The header ends at 0x2000 + 0x118, so a handler at a lower address would lie in the
        // table or the header.
        EXPECT_GT(v, 0x2118u) << "handler word " << w << " points behind the header";
    }
    const uint32_t shared = symbol("IntDefaultHandler") | 1u;
    for (uint32_t irq = 0; irq < 32; ++irq) {
        EXPECT_EQ(word(bin_, 4 * (kCoreVectors + irq)), irq == kReservedIrq ? 0u : shared)
            << "interrupt line " << irq;
    }
    // The gap between the end of the vector table and the header is filled with zeros, not left
    // erased.
    EXPECT_TRUE(allBytes(bin_, 0xC0, 0x100, 0x00));
    expectBinMatchesElf();
}

TEST_P(AppImage, HeaderAsLinked) {
    const AppCase& c = GetParam();
    ASSERT_GE(bin_.size(), 0x118u);
    // The marker is 0xFEEDA5A5 stored low byte first.
    EXPECT_EQ((std::vector<uint8_t>(bin_.begin() + 0x100, bin_.begin() + 0x104)),
              (std::vector<uint8_t>{0xA5, 0xA5, 0xED, 0xFE}));
    EXPECT_EQ((std::vector<uint8_t>(bin_.begin() + 0x104, bin_.begin() + 0x10C)), c.pinSetup);
    // Folds the first seven bytes. For sblapp_i2c: 00^01 = 01, ^0F = 0E, ^24 = 2A, ^0C = 26, ^0E =
    // 28, ^23 = 0B, which is the eighth byte.
    const uint8_t xorVal =
        std::accumulate(c.pinSetup.begin(), c.pinSetup.begin() + 7, uint8_t{0},
                        [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a ^ b); });
    EXPECT_EQ(xorVal, c.pinSetup[7]);
    // A length of 0 means the image carries no CRC yet. The boot flow tests show that such an
    // image still starts under the normal policy.
    EXPECT_EQ(word(bin_, 0x10C), 0u) << "crc_len";
    EXPECT_EQ(word(bin_, 0x110), 0u) << "crc_value";
    EXPECT_EQ(word(bin_, 0x114), c.version);

    // Ties the symbols to the byte offsets tested above: each address is 0x2000 plus the offset of
    // its field.
    EXPECT_EQ(symbol("PINCFGTABLEFLASH"), 0x2100u);
    EXPECT_EQ(symbol("PINONLYCFGTABLEFLASH"), 0x2104u);
    EXPECT_EQ(symbol("CRC32_LEN"), 0x210Cu);
    EXPECT_EQ(symbol("CRC32_VAL"), 0x2110u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, AppImage,
    ::testing::Values(AppCase{"sblapp_i2c", {0x00, 0x01, 0x0F, 0x24, 0x0C, 0x0E, 0x23, 0x0B}, 7},
                      AppCase{"sblapp_spi", {0x00, 0x04, 0x0E, 0x14, 0x19, 0x15, 0x38, 0x2A}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace image_test

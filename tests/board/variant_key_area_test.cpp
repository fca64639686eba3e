// The key area of the secure variant over the protocol: in secure mode no read returns a byte
// of 0x200-0x2FF and PAGE_WRITE is refused; without a key reads are served as in sbl. A torn
// or damaged key locks the variant (fail closed): it still answers and starts a valid slot 1,
// but refuses every write and erase and the key-area reads, and programs nothing.
#include <gtest/gtest.h>

#include <functional>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using boardtest::SpiPins;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

// Status word expected with each refusal in these tests. BOOT without a valid image gives the same
// value, so the word alone does not tell a locked key area from a missing image.
constexpr uint32_t kCrcOrRange = 0x00010001;
// Used both to wire the board and to state what detection must find, so the two cannot drift
// apart.
constexpr SpiPins kKeyPins = {0x23, 0x0C, 0x0D, 0x0E, 0x08};

// There is no bounds check: at + n must not exceed v.size(), or the iterators run past the end.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// Detection is checked with EXPECT because ASSERT needs a function returning void. A failed
// detection is therefore recorded while the caller still gets the board and carries on.
std::unique_ptr<HostBoard> servingBoard(const std::vector<uint8_t>& flash) {
    auto board = boardtest::variantBoard(Bus::Spi, flash, boardtest::spiWiring(kKeyPins));
    EXPECT_TRUE(boardtest::detectSpiAndProbe(*board, 4, kKeyPins));
    return board;
}

// A key area torn or damaged in the ways a factory programming or a flash fault can leave it.
struct Damage {
    const char* name;
    // Changes a whole flash image in place, so offsets count from flash address 0 and the image
    // must reach past 0x2FF.
    std::function<void(std::vector<uint8_t>&)> apply;
};
// The share block fills 0x200-0x23F and the 8-byte record follows at 0x240, with its CRC in the
// last two bytes. The XOR entries change their byte whatever the generated key holds. Other tests
// pick entries 0 and 1 by index, so keep the order or update them.
const Damage kDamage[] = {
    {"record missing (share block only)",
     [](std::vector<uint8_t>& f) { std::fill_n(f.begin() + 0x240, 8, 0xFF); }},
    {"wrong magic", [](std::vector<uint8_t>& f) { f[0x240] ^= 0x01; }},
    {"share byte changed", [](std::vector<uint8_t>& f) { f[0x21F] ^= 0x80; }},
    {"CRC torn", [](std::vector<uint8_t>& f) { std::fill_n(f.begin() + 0x246, 2, 0xFF); }},
    {"byte written behind the record", [](std::vector<uint8_t>& f) { f[0x2FF] = 0x00; }},
    {"share block erased, record kept",
     [](std::vector<uint8_t>& f) { std::fill_n(f.begin() + 0x200, 64, 0xFF); }},
};

TEST(VariantKeyArea, ReadsOverlappingTheKeyAreaAreRefusedOnlyWithAKey) {
    struct Read {
        const char* name;
        std::vector<uint8_t> request;
        uint32_t addr;  // flash range the read returns
        uint32_t size;
        bool overlapsKey;
    };
    // The rows sit on both sides of each edge of the key area. Pages are 64 bytes: 8 * 64 = 0x200
    // is the first inside and 12 * 64 = 0x300 the first behind. For sub-blocks the index starts at
    // bit 1 and 0x40 selects 64-byte units, so 0x40 | 3 << 1 in block 1 means 0x200 + 3 * 64 =
    // 0x2C0.
    const Read reads[] = {
        {"READ_BLOCK 0", req::readBlock(0), 0x000, 512, false},
        {"READ_BLOCK 1", req::readBlock(1), 0x200, 512, true},
        {"READ_BLOCK 2", req::readBlock(2), 0x400, 512, false},
        {"PAGE_READ 7", req::pageRead(7), 0x1C0, 64, false},
        {"PAGE_READ 8", req::pageRead(8), 0x200, 64, true},
        {"PAGE_READ 11", req::pageRead(11), 0x2C0, 64, true},
        {"PAGE_READ 12", req::pageRead(12), 0x300, 64, false},
        {"READ_SUBBLOCK 0/32-byte 15", req::readSubBlock(0, 15 << 1), 0x1E0, 32, false},
        {"READ_SUBBLOCK 1/32-byte 0", req::readSubBlock(1, 0), 0x200, 32, true},
        {"READ_SUBBLOCK 1/64-byte 3", req::readSubBlock(1, 0x40 | 3 << 1), 0x2C0, 64, true},
        {"READ_SUBBLOCK 1/32-byte 8", req::readSubBlock(1, 8 << 1), 0x300, 32, false},
    };
    const auto key = boardtest::generateKeyFile();
    auto damaged = boardtest::factoryFlash(key);
    kDamage[1].apply(damaged);
    struct KeyCase {
        const char* name;
        std::vector<uint8_t> flash;
        bool refuses;
    };
    const KeyCase keyCases[] = {
        {"no key", boardtest::factoryFlash({}), false},
        {"installed key", boardtest::factoryFlash(key), true},
        {"damaged key", damaged, true},
    };
    for (const KeyCase& k : keyCases) {
        SCOPED_TRACE(k.name);
        // One board serves the whole read table, since reads leave the flash as it was; only the
        // key state needs a fresh one.
        auto board = servingBoard(k.flash);
        for (const Read& r : reads) {
            SCOPED_TRACE(r.name);
            const uint8_t cmd = r.request[0];
            const bool refused = k.refuses && r.overlapsKey;
            // Expected data is cut from the image loaded into the board, so the damaged case is
            // compared with its damaged bytes.
            const auto expected = refused ? resp::status(cmd, kCrcOrRange)
                                          : resp::data(cmd, slice(k.flash, r.addr, r.size));
            const auto got = board->exchange(r.request, expected.size());
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, expected);
        }
    }
}

TEST(VariantKeyArea, PageWriteIsRefusedInSecureModeWhileErasesStay) {
    const auto key = boardtest::generateKeyFile();
    // 0x3C differs from the erased value 0xFF, so a programmed page can be told from an untouched
    // one.
    const std::vector<uint8_t> page(64, 0x3C);
    struct Case {
        const char* name;
        std::vector<uint8_t> keyFile;
        bool pageWriteRefused;
    };
    const Case cases[] = {{"installed key", key, true}, {"no key", {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = servingBoard(boardtest::factoryFlash(c.keyFile));
        const auto w = board->exchange(req::pageWrite(0x2000 / 64, page), 8);
        ASSERT_TRUE(w.has_value());
        if (c.pageWriteRefused) {
            EXPECT_EQ(*w, resp::status(0xAA, kCrcOrRange));
            EXPECT_EQ(board->flash(0x2000, 64), std::vector<uint8_t>(64, 0xFF));
        } else {
            // Eight bytes are read in both cases so that a refusal would arrive whole; on success
            // only the 4-byte header is compared.
            EXPECT_EQ(std::vector<uint8_t>(w->begin(), w->begin() + 4), resp::header(0xAA, 0));
            EXPECT_EQ(board->flash(0x2000, 64), page);
        }
        // Runs in both cases: an installed key blocks PAGE_WRITE but must not block erases. Only
        // the answers are checked here, not the flash contents.
        const auto pe = board->exchange(req::pageErase(0x2000 / 64), 4);
        ASSERT_TRUE(pe.has_value());
        EXPECT_EQ(*pe, resp::header(0xA9, 0));
        const auto se = board->exchange(req::sectorErase(9), 4);
        ASSERT_TRUE(se.has_value());
        EXPECT_EQ(*se, resp::header(0xA8, 0));
    }
}

TEST(VariantKeyArea, ADamagedKeyLocksEveryWriteAndEraseButKeepsTheVariantAnswering) {
    const auto key = boardtest::generateKeyFile();
    // Slot 1 holds data (not an image) so that an erase or a write would show.
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) {
        // The cast keeps the low byte, so each value occurs four times in the 1024 bytes. Only
        // four bytes already equal 0xFF, and an erase would change all the others.
        data[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    for (const Damage& d : kDamage) {
        SCOPED_TRACE(d.name);
        auto flash = boardtest::factoryFlash(key, data);
        d.apply(flash);
        auto board = servingBoard(flash);
        const auto who = board->exchange(req::code(0xA0), 4);
        ASSERT_TRUE(who.has_value());
        EXPECT_EQ(*who, resp::header(0xA0, 0));
        const auto version = board->exchange(req::code(0xA1), 6);
        ASSERT_TRUE(version.has_value());
        // Only the header is compared, here and for the image check below: the lock must not stop
        // the answer, whatever value it carries.
        EXPECT_EQ(slice(*version, 0, 4), resp::header(0xA1, 2));
        const auto check = board->exchange(req::code(0xA4), 8);
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(slice(*check, 0, 4), resp::header(0xA4, 4));
        const auto boot = board->exchange(req::code(0xA3), 8);
        ASSERT_TRUE(boot.has_value());
        EXPECT_EQ(*boot, resp::status(0xA3, kCrcOrRange)) << "no image in slot 1";

        struct Refused {
            const char* name;
            std::vector<uint8_t> request;
        };
        // Block 16 (16 * 512) and page 128 (128 * 64) both lie at 0x2000, on the pattern. The
        // PAGE_WRITE goes to 0x7000, beyond the pattern's end at 0x2400.
        const Refused refused[] = {
            {"WRITE_BLOCK", req::writeBlock(16, std::vector<uint8_t>(512, 0x00))},
            {"SECTOR_ERASE", req::sectorErase(8)},
            {"PAGE_ERASE", req::pageErase(0x2000 / 64)},
            {"PAGE_WRITE", req::pageWrite(0x7000 / 64, std::vector<uint8_t>(64, 0x00))},
        };
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.name);
            const auto got = board->exchange(r.request, 8);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, resp::status(r.request[0], kCrcOrRange));
        }
        // Sub-blocks are collected; the one that completes the block is refused.
        for (size_t at = 0; at < 512; at += 128) {
            // With 128-byte pieces, at = 384 is the fourth and last. The earlier three get a bare
            // 4-byte header, while the last gets an 8-byte status, so the read length has to
            // follow.
            const bool last = at + 128 == 512;
            const auto got = board->exchange(
                req::writeSubBlock(17, std::vector<uint8_t>(128, 0x11)), last ? 8 : 4);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, last ? resp::status(0xAC, kCrcOrRange) : resp::header(0xAC, 0));
        }
        // One comparison of the entire flash after all requests covers the key area too, so the
        // lock must not have repaired or erased the damaged key either.
        EXPECT_EQ(board->flash(), flash) << "nothing was erased or programmed";
    }
}

TEST(VariantKeyArea, ADamagedKeyStillStartsAValidSlot1) {
    const auto key = boardtest::generateKeyFile();
    const auto app = boardtest::appImage("sblapp_spi_var");
    auto flash = boardtest::factoryFlash(key, app);
    kDamage[0].apply(flash);
    // Built without servingBoard, because that expects host detection to succeed, whereas here the
    // variant should leave for the application on its own.
    auto board = boardtest::variantBoard(Bus::Spi, flash, boardtest::spiWiring(kKeyPins));
    EXPECT_TRUE(board->ledBlinks()) << "the application runs";
}

}  // namespace

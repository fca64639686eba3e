// The PC programs' image check rule against the boot loader's own check (host build on the chip
// model): the same image, written into a slot of otherwise erased flash, gives the same word.
#include "core_fixture.h"
#include "sl_crc_check.h"
#include "sl_image_rule.h"

namespace coretest {
namespace {

class ImageRuleAgreementTest : public CoreTest {};

TEST_F(ImageRuleAgreementTest, CheckWordEqualsCheckAppCrc) {
    const struct {
        const char* what;
        uint32_t app;
        uint32_t size;    // image bytes written
        uint32_t crcLen;  // header crc_len
        bool stamp;       // crc_value = the rule's CRC; else a constant
        uint32_t flip;    // offset of a byte changed after stamping (0: none)
    } cases[] = {
        {"stamped", 1, 0x800, 0x800, true, 0},
        {"stamped, slot 2", 2, 0x800, 0x800, true, 0},
        {"changed byte", 1, 0x800, 0x800, true, 0x7FF},
        {"unstamped", 1, 0x800, 0x800, false, 0},
        {"odd length, partial last word", 1, 0x800, 0x3FE, true, 0x3FF},
        {"length ends on the crc_value word", 1, 0x400, 0x111, true, 0},
        {"length before the crc_value word", 2, 0x400, 0x10F, false, 0},
        {"length past the file, erased flash covered", 1, 0x300, 0x2000, true, 0},
        {"length past the file, unstamped", 2, 0x300, 0x2000, false, 0},
        {"whole slot 1", 1, 0x6000, 0x6000, true, 0x5FFF},
        {"whole slot 2", 2, 0x3000, 0x3000, true, 0},
        {"length zero", 1, 0x400, 0, false, 0},
        {"length beyond slot 1", 1, 0x400, 0x6001, false, 0},
        {"length beyond slot 2", 2, 0x400, 0x3001, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t base = c.app == 1 ? SL_BOOTAPP_ADDR1 : SL_BOOTAPP_ADDR2;
        Bytes img = pattern(c.size, c.crcLen ^ c.size);
        putLe32(img, SL_BOOTAPP_IMGHDR_OFS + 12, c.crcLen);
        putLe32(img, SL_BOOTAPP_IMGHDR_OFS + 16, 0x5A5A5A5Au);
        if (c.stamp) {
            // With crc_value differing from the CRC, the rule returns the CRC itself.
            putLe32(img, SL_BOOTAPP_IMGHDR_OFS + 16,
                    slImageCheckWord(img.data(), img.size(), base));
            EXPECT_EQ(slImageCheckWord(img.data(), img.size(), base), 0u);
        }
        if (c.flip != 0) {
            img[c.flip] ^= 0x01;
        }
        eraseAllFlash();
        putFlash(base, img);
        EXPECT_EQ(slImageCheckWord(img.data(), img.size(), base), checkAppCRC(c.app));
    }
}

}  // namespace
}  // namespace coretest

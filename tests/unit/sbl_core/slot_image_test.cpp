// The shared slot image header writer that the tests, the fuzzer and the figures lay their
// images out with: what it stamps passes the boot loader's own checks, and its CRC agrees with
// the tests' reference over every covered word.
#include <stdexcept>

#include "core_fixture.h"
#include "sl_crc_check.h"
#include "sl_pin_manager.h"
#include "slot_image.h"

namespace coretest {
namespace {

class SlotImageTest : public CoreTest {};

TEST_F(SlotImageTest, StampedImagePassesTheBootLoaderChecks) {
    for (uint32_t len : {0x118u, 0x800u, 0x1000u}) {
        SCOPED_TRACE(len);
        Bytes img = pattern(len, 5);
        qvt_test::stampImage(img, len, IMG_NORMAL, 4);
        EXPECT_EQ(le32(img, SL_BOOTAPP_IMGHDR_OFS), IMG_HEADER_MARKER);
        EXPECT_EQ(le32(img, SL_BOOTAPP_IMGHDR_OFS + 12), len);
        EXPECT_EQ(le32(img, SL_BOOTAPP_IMGHDR_OFS + 16), refSlotCrc(img, 0, len));
        EXPECT_EQ(le32(img, SL_IMG_VERSION_OFS), 4u);
        const auto* setup = reinterpret_cast<const SL_PINSETUP_T*>(img.data() + 0x104);
        EXPECT_TRUE(pinCheckValidHostif(setup));

        eraseAllFlash();
        putFlash(SL_BOOTAPP_ADDR1, img);
        EXPECT_EQ(checkAppCRC(1), 0u);
        // A changed covered byte breaks the match.
        putFlash(SL_BOOTAPP_ADDR1 + len - 1, {static_cast<uint8_t>(img[len - 1] ^ 0x80)});
        EXPECT_NE(checkAppCRC(1), 0u);
    }
}

TEST_F(SlotImageTest, HeaderWithoutStampLeavesTheCrcFieldsZero) {
    Bytes img(0x200, 0xEE);
    qvt_test::writeImageHeader(img, IMG_NO_CRC, 0, 9);
    EXPECT_EQ(img[0x104], IMG_NO_CRC);
    EXPECT_EQ(le32(img, SL_BOOTAPP_IMGHDR_OFS + 12), 0u);
    EXPECT_EQ(le32(img, SL_BOOTAPP_IMGHDR_OFS + 16), 0u);
    EXPECT_EQ(le32(img, SL_IMG_VERSION_OFS), 9u);
    EXPECT_EQ(img[SL_IMG_VERSION_OFS + 4], 0xEE) << "nothing written past the version word";
    EXPECT_TRUE(pinCheckValidHostif(reinterpret_cast<const SL_PINSETUP_T*>(img.data() + 0x104)));
}

TEST_F(SlotImageTest, ImageTooShortForItsHeaderOrCrcLengthIsRefused) {
    Bytes shortImg(qvt_test::kImageHeaderEnd - 1, 0);
    EXPECT_THROW(qvt_test::writeImageHeader(shortImg, IMG_NORMAL, 0, 1), std::out_of_range);
    Bytes img(0x200, 0);
    EXPECT_THROW(qvt_test::imageCrc(img, 0x204), std::out_of_range);
    EXPECT_THROW(qvt_test::imageCrc(img, 0x100), std::out_of_range);
}

}  // namespace
}  // namespace coretest

// Whole images uploaded the ways a host does it (blocks, sub-blocks, erased sectors and pages),
// then checked with CHECK_IMAGE and started with BOOT.
#include <functional>

#include "core_fixture.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

// Plays the host for a complete image: it is cut into pieces, each piece must be acknowledged, and
// the result is compared with the flash, then validated and started. Slot 2 stays erased, which
// counts as valid with the highest version, so block 16 selects slot 1 as the target and the
// WRITE_BLOCK uploads are not redirected. The flash must therefore be erased before each upload.
class UploadTest : public CoreTest {
  public:
    void SetUp() override {
        CoreTest::SetUp();
        eraseAllFlash();
    }
    // Public because the upload lambdas call it through an UploadTest reference, which protected
    // access would not allow from a derived test class.
    void expectAnswer(const Bytes& request, const Bytes& response) {
        ASSERT_EQ(exchange(request), response);
    }
};

const Bytes kWriteOk = {0x55, 0xA6, 4, 0, 0, 0, 0, 0};
const Bytes kSubOk = {0x55, 0xAC, 4, 0, 0, 0, 0, 0};

TEST_F(UploadTest, ImageUploadedEachWayChecksAndBoots) {
    ImageParams params;
    // 0x1000 bytes are 8 blocks, 4 sectors or 64 pages, so every way below divides the image
    // without a remainder.
    params.size = 0x1000;
    params.version = 4;
    params.sp = 0x10001E00;
    params.pc = 0x2119;
    const Bytes img = makeImage(params);
    struct Way {
        const char* what;
        std::function<void(UploadTest&)> upload;
    };
    const Way ways[] = {
        {"WRITE_BLOCK in ascending order",
         [&](UploadTest& t) {
             // Ascending order matters: an even block erases its whole 1024-byte sector, so
             // writing 16 after 17 would wipe 17.
             for (uint32_t b = 0; b < img.size() / 512; ++b) {
                 const Bytes part(img.begin() + 512 * b, img.begin() + 512 * (b + 1));
                 t.expectAnswer(writeRequest(SH_CMD_WRITE_BLOCK, 0, 16 + b, part), kWriteOk);
             }
         }},
        {"WRITE_SUBBLOCK of 64 bytes without request CRC",
         [&](UploadTest& t) {
             // Eight pieces fill one 512-byte block, and the flash is written with the eighth.
             // Offsets 0 to 448 all name block 16, offset 512 names block 17.
             for (uint32_t ofs = 0; ofs < img.size(); ofs += 64) {
                 const Bytes part(img.begin() + ofs, img.begin() + ofs + 64);
                 t.expectAnswer(writeRequestWithCrc(SH_CMD_WRITE_SUBBLOCK, 1,
                                                    static_cast<uint16_t>(16 + ofs / 512), part, 0),
                                kSubOk);
             }
         }},
        {"SECTOR_ERASE then PAGE_WRITE",
         [&](UploadTest& t) {
             // Erases sectors 8 to 11 before the first page is written; an erase in between could
             // wipe finished pages.
             for (uint16_t s = 8; s < 8 + img.size() / 1024; ++s) {
                 t.expectAnswer(shortRequest(SH_CMD_SECTOR_ERASE, 0, s), {0x55, 0xA8, 0, 0});
             }
             for (uint32_t p = 0; p < img.size() / 64; ++p) {
                 const Bytes part(img.begin() + 64 * p, img.begin() + 64 * (p + 1));
                 t.expectAnswer(writeRequest(SH_CMD_PAGE_WRITE, 0, 128 + p, part),
                                {0x55, 0xAA, 0, 0});
             }
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        // GoogleTest runs SetUp once per test, so it is repeated here to give each way a fresh
        // start after the previous BOOT.
        SetUp();
        // Something old in slot 1 that the upload must replace.
        putFlash(SL_BOOTAPP_ADDR1, pattern(0x1000, 5));
        w.upload(*this);
        EXPECT_EQ(flashBytes(SL_BOOTAPP_ADDR1, img.size()), img);
        EXPECT_EQ(exchange({SH_CMD_CHECK_IMAGE}), (Bytes{0x55, 0xA4, 4, 0, 0, 0, 0, 0}));
        try {
            // A successful BOOT does not return but throws AppStarted, so reaching the next line
            // is the failure.
            exchange({SH_CMD_BOOT});
            ADD_FAILURE() << "BOOT answered";
        } catch (const hal::AppStarted& a) {
            EXPECT_EQ(a.sp, params.sp);
            EXPECT_EQ(a.pc, params.pc);
        }
    }
}

TEST_F(UploadTest, ReadBackMatchesWhatWasWritten) {
    const Bytes img = makeImage({});
    for (uint32_t b = 0; b < img.size() / 512; ++b) {
        const Bytes part(img.begin() + 512 * b, img.begin() + 512 * (b + 1));
        expectAnswer(writeRequest(SH_CMD_WRITE_BLOCK, 0, 16 + b, part), kWriteOk);
        // Reading between the writes is harmless for WRITE_BLOCK; with WRITE_SUBBLOCK it would
        // drop a partly collected block.
        const Bytes r = exchange(shortRequest(SH_CMD_READ_BLOCK, 0, 16 + b));
        ASSERT_EQ(r.size(), 524u);
        EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 516), part);
        EXPECT_EQ(le32(r, 516), refCrc32({r.data(), 516}));
    }
}

}  // namespace
}  // namespace coretest

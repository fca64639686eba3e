// Factory images built in memory and by the file-level run, with a boot loader image of the
// test's own: the layout of the three parts, the installed-key record and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "factory_image.h"
#include "img_create_opts.h"
#include "sl_crc32.h"
#include "sl_protocol.h"
#include "stamp_image.h"
#include "test_files.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A fixed time handed to the code under test, so that the version word it stamps can be compared
// exactly.
constexpr uint32_t kNow = 0x5F5E1000u;

// A boot loader image with distinct bytes everywhere but its erased key area.
Bytes testSbl() {
    Bytes b(FACTORY_SBL_BYTES);
    for (size_t i = 0; i < b.size(); ++i) {
        // Multiplying by 11 alone repeats every 256 bytes; adding i >> 8 makes the pages differ,
        // so that a block copied from the wrong offset shows up. For example b[0] is 1 and
        // b[0x100] is 2, because 0x100 * 11 leaves 0 in the low byte.
        b[i] = static_cast<uint8_t>(i * 11 + (i >> 8) + 1);
    }
    // With 0x200 up to 0x300 erased, bytes the key record writes can be told from bytes left alone
    // at 0xFF.
    std::fill(b.begin() + SL_KEY_ADDR, b.begin() + SL_KEY_AREA_END, 0xFF);
    return b;
}

// The bytes step by 3 from 0xA0 and wrap past 0xFF: the last one, 0xA0 + 63 * 3 = 349, is stored
// as 0x5D. All 64 values differ, so a shifted or shortened copy is noticed.
Bytes testShare() {
    Bytes k(SL_KEY_BYTES);
    for (size_t i = 0; i < k.size(); ++i) {
        k[i] = static_cast<uint8_t>(0xA0 + i * 3);
    }
    return k;
}

struct Built {
    int status;
    Bytes image;
    Bytes app;  // the application buffer after stamping
    std::string out;
    std::string err;
};

// Runs buildFactoryImage on a copy of appFile that is filled with 0xFF up to paddedLength; the
// unpadded size goes in separately, as the size report shows it. A null share asks for an image
// without a key. The application is stamped in place, so r.app afterwards is what the last part of
// the image must equal.
Built build(const Bytes& sbl, const Bytes* share, const Bytes& appFile, int mode) {
    Built r;
    r.app = appFile;
    r.app.resize(paddedLength(appFile.size()), 0xFF);
    CaptureStdout();
    CaptureStderr();
    r.status = buildFactoryImage(sbl.data(), share != nullptr ? share->data() : nullptr, r.app,
                                 static_cast<uint32_t>(appFile.size()), mode, kNow, r.image);
    // Both captures must be ended before the next build, because gtest allows only one capture per
    // stream at a time.
    r.out = GetCapturedStdout();
    r.err = GetCapturedStderr();
    return r;
}

// The end offset is exclusive: slice(b, 0x200, 0x240) gives 64 bytes.
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

TEST(FactoryImage, WithKeyHoldsShareBlockAndRecordBesideTheBootLoader) {
    const Bytes sbl = testSbl();
    const Bytes share = testShare();
    const Built r = build(sbl, &share, makeApp({}), CRC_MODE_IMAGE_LENGTH);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The 10000 application bytes are padded to 20 blocks of 512, that is 10240, and follow the
    // 8192 bytes of the boot loader.
    ASSERT_EQ(r.image.size(), 0x2000u + 10240u);
    EXPECT_EQ(slice(r.image, 0, 0x200), slice(sbl, 0, 0x200));
    EXPECT_EQ(slice(r.image, 0x200, 0x240), share);
    EXPECT_EQ(get32(r.image, 0x240), SL_KEY_RECORD_MAGIC);
    EXPECT_EQ(get32(r.image, 0x244), crc32Compute(share.data(), share.size()));
    EXPECT_EQ(slice(r.image, 0x248, 0x300), Bytes(0xB8, 0xFF)) << "rest of the key area erased";
    EXPECT_EQ(slice(r.image, 0x300, 0x2000), slice(sbl, 0x300, 0x2000));
    EXPECT_EQ(slice(r.image, 0x2000, r.image.size()), r.app);
    // The application starts at 0x2000 and its header 0x100 further on, so the length word at
    // header offset 0x0C lies at 0x210C, the CRC at 0x2110 and the version at 0x2114.
    EXPECT_EQ(get32(r.image, 0x210C), 0x2800u);
    EXPECT_EQ(get32(r.image, 0x2114), kNow);
    // The CRC counts its offsets from the start of the application, so neither the boot loader nor
    // the key area has an influence on it.
    EXPECT_EQ(get32(r.image, 0x2110), crcSkipping(r.app, 0x2800, 0x110));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the output begins with this text; what follows is left open.
    EXPECT_EQ(r.out.rfind("SBL binary size: 8192, application binary size: 10000\n\r"
                          "SBL Version: v0.1\n\r"
                          "Generating CRC32 for the entire file!\n"
                          "Image header offset = 0x100\n",
                          0),
              0u)
        << r.out;
}

TEST(FactoryImage, RecordFollowsTheShareBytes) {
    // The record is a function of the share bytes: another share gives another CRC word, and
    // the magic word stays.
    Bytes image(FACTORY_SBL_BYTES, 0xFF);
    Bytes share = testShare();
    std::copy(share.begin(), share.end(), image.begin() + SL_KEY_ADDR);
    writeKeyRecord(image.data());
    const uint32_t first = get32(image, 0x244);
    // One flipped bit in the last share byte, at 0x23F, shows that the CRC reaches to the end of
    // the 64 bytes.
    image[SL_KEY_ADDR + 63] ^= 0x01;
    writeKeyRecord(image.data());
    EXPECT_EQ(get32(image, 0x240), SL_KEY_RECORD_MAGIC);
    EXPECT_NE(get32(image, 0x244), first);
    EXPECT_EQ(get32(image, 0x244), crc32Compute(image.data() + SL_KEY_ADDR, SL_KEY_BYTES));
    // The record is two words, at 0x240 and 0x244; writing it twice must not touch anything behind
    // them.
    EXPECT_EQ(slice(image, 0x248, 0x2000), Bytes(0x2000 - 0x248, 0xFF));
}

// With a null share the key area too stays as the boot loader image has it, and no record is
// written, whichever of the two CRC modes is used.
TEST(FactoryImage, WithoutKeyCarriesTheBootLoaderUnchanged) {
    const Bytes sbl = testSbl();
    struct Case {
        int mode;
        uint32_t crcLen;
    } const cases[] = {{CRC_MODE_IMAGE_LENGTH, 0x2800}, {CRC_MODE_FIXED_LENGTH, 0x114}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Built r = build(sbl, nullptr, makeApp({}), c.mode);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.image.size(), 0x2000u + 10240u);
        EXPECT_EQ(slice(r.image, 0, 0x2000), sbl);
        // The application part is what stamping the same application gives.
        Bytes plain = makeApp({});
        plain.resize(10240, 0xFF);
        CaptureStdout();
        ASSERT_EQ(stampHeader(plain.data(), 10000, 10240, c.mode, false, true, kNow), 0);
        // The report is not compared here, but the capture has to be ended before the next case
        // starts one.
        GetCapturedStdout();
        EXPECT_EQ(slice(r.image, 0x2000, r.image.size()), plain);
        EXPECT_EQ(get32(r.image, 0x210C), c.crcLen);
    }
}

// Each case fails while the application is stamped, and the caller must then get an empty image,
// not a partial one. The size line is printed before that point, so it is expected in each case,
// with 0 for the empty input.
TEST(FactoryImage, StampingFailureGivesNoImage) {
    AppLayout noMarker;
    noMarker.marker = false;
    struct Case {
        Bytes app;
        int mode;
        std::string errPrefix;
    } const cases[] = {
        {makeApp(noMarker), CRC_MODE_IMAGE_LENGTH,
         "ERROR: Image header missing in original file 12345678\r\n"},
        {makeApp({}), CRC_MODE_DYNAMIC, "ERROR: determining CRC locations...\n"},
        {Bytes{}, CRC_MODE_IMAGE_LENGTH, "ERROR: input file is empty"},
    };
    const Bytes sbl = testSbl();
    const Bytes share = testShare();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errPrefix);
        const Built r = build(sbl, &share, c.app, c.mode);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.image.empty());
        EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
        EXPECT_EQ(r.out.rfind("SBL binary size: 8192, application binary size: " +
                                  std::to_string(c.app.size()) + "\n\r",
                              0),
                  0u)
            << r.out;
    }
}

TEST(FactoryImage, KeyFileGoneBeforeTheRunEndsItWithEmptyOutput) {
    // The options saw a 512-byte key file; the run reads it again and finds it gone.
    ScratchDir dir;
    writeFile(dir.path("app.bin"), makeApp({}));
    const std::string key = dir.path("gone.key");
    const std::string outPath = dir.path("out.bin");
    IMG_CREATE_OPTS_T opts;
    opts.crcMode = CRC_MODE_IMAGE_LENGTH;
    opts.factoryKind = FACTORY_WITH_KEY;
    opts.factoryPath = key.c_str();
    const std::string app = dir.path("app.bin");
    opts.inPath = app.c_str();
    opts.outPath = outPath.c_str();
    const Bytes sbl = testSbl();
    CaptureStdout();
    CaptureStderr();
    const int status = createFactoryImageFrom(opts, sbl.data());
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(err, "ERROR OPEN [" + key + "]: No such file or directory\r\n");
    EXPECT_EQ(out, "");
    ASSERT_TRUE(std::filesystem::exists(outPath));
    EXPECT_EQ(std::filesystem::file_size(outPath), 0u);
    // Both files are closed after the failure, and the same opts then serves for the second run
    // below.
    EXPECT_FALSE(opts.inFile);
    EXPECT_FALSE(opts.outFile);

    // A key file cut short since is refused as well.
    writeFile(key, Bytes(63, 0x11));
    CaptureStderr();
    EXPECT_EQ(createFactoryImageFrom(opts, sbl.data()), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "ERROR: key file " + key + " holds only 63 of the 64 key bytes\n");
    EXPECT_EQ(std::filesystem::file_size(outPath), 0u);
}

}  // namespace

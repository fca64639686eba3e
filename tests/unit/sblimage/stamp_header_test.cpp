/*
 * Checks stampHeader, which finds the image header in a padded application buffer and fills in the
 * CRC length, the CRC and, where unset, the version. Most tests build an application with makeApp,
 * pass it through stamp and compare the result with a CRC worked out by crcSkipping on the stamped
 * bytes. Rejected input must leave the buffer exactly as it was. The last test repeats both rules
 * on pseudo-random input.
 */
#include <gtest/gtest.h>

#include <string>

#include "img_create_opts.h"
#include "stamp_image.h"
#include "test_files.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr uint32_t kNow = 0x5F5E1000u;

struct Stamped {
    int status;
    Bytes image;  // padded buffer after stamping
    std::string out;
    std::string err;
};

// Pads a copy of app with 0xFF and stamps it, keeping the two report streams. stampHeader gets
// both lengths: the padded one bounds the buffer, while the real one tells it where the input
// ended and the fill began.
Stamped stamp(const Bytes& app, int mode, bool normalise) {
    Stamped s;
    s.image = app;
    s.image.resize(paddedLength(app.size()), 0xFF);
    CaptureStdout();
    CaptureStderr();
    s.status = stampHeader(s.image.data(), static_cast<uint32_t>(app.size()),
                           static_cast<uint32_t>(s.image.size()), mode, normalise, true, kNow);
    s.out = GetCapturedStdout();
    s.err = GetCapturedStderr();
    return s;
}

TEST(StampHeader, WorkedExampleMode1ReportAndFields) {
    const Bytes app = makeApp({});  // 10 000 bytes, img_type 0, version 0
    const Stamped s = stamp(app, CRC_MODE_IMAGE_LENGTH, false);
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(s.image.size(), 10240u);
    for (size_t i = 10000; i < 10240; ++i) {
        ASSERT_EQ(s.image[i], 0xFF) << i;
    }
    // 10000 bytes round up to 20 blocks of 512, so 240 bytes are added and the CRC length is
    // 10240, or 0x2800.
    EXPECT_EQ(get32(s.image, 0x10C), 0x2800u);
    EXPECT_EQ(get32(s.image, 0x114), kNow);
    // The CRC is worked out on the finished image. Length and version lie inside the covered
    // range, so stampHeader has to write them before it computes the CRC; only the CRC word itself
    // is left out.
    const uint32_t crc = crcSkipping(s.image, 0x2800, 0x110);
    EXPECT_EQ(get32(s.image, 0x110), crc);

    char tail[64];
    std::snprintf(tail, sizeof tail, "CRC value :\t0x%08x\n", crc);
    // The checksum is the XOR of the seven bytes before it: 0x00, 0x04, 0x0E, 0x0D, 0x0C, 0x0E and
    // 0x23 give 0x26. In the range lines the two CRC ranges end with an exclusive offset, while
    // the skipped range names its last byte, 0x113.
    const std::string expected =
        "Generating CRC32 for the entire file!\n"
        "Image header offset = 0x100\n"
        "Aligning image to a 32-bit alignment, adding 240 bytes\n"
        "CRC length (bytes) = 0x2800\n"
        "offsetCrc = 272\n"
        "img_type    = 0x0\n"
        "ifSel       = 0x4\n"
        "IrqPortPin  = 0xe\n"
        "MisoPortPin = 0xd\n"
        "MosiPortPin = 0xc\n"
        "SselPortPin = 0xe\n"
        "SckPortPin  = 0x23\n"
        "checksum    = 0x26\n"
        "version    = 0x5f5e1000\n"
        "Generating CRC on bytes 0 - 0x110\n"
        "Skipping CRC at bytes 0x110 - 0x113\n"
        "Generating CRC on bytes 0x114 - 0x2800\n"
        "CRC length:\t0x00002800\n" +
        std::string(tail);
    EXPECT_EQ(s.out, expected);
    EXPECT_EQ(s.err, "");
    // Outside the three stamped words the image is the input, fill included.
    Bytes rest = s.image;
    Bytes orig = app;
    orig.resize(10240, 0xFF);
    // Clearing the three stamped words in both buffers lets one comparison cover all the other
    // bytes.
    for (size_t ofs : {0x10Cu, 0x110u, 0x114u}) {
        put32(rest, ofs, 0);
        put32(orig, ofs, 0);
    }
    EXPECT_EQ(rest, orig);
}

// Mode 1 covers the padded image up to 0x78000 bytes and mode 3 up to 0x80000, so 600000 bytes,
// padded to 600064, are cut to those limits. Mode 2 has a length of 0x114 whatever the size: the
// bytes before the CRC word and that word, which is skipped. Sizes 512 and 513 show the step in
// padding, from no fill at all to 511 bytes.
TEST(StampHeader, LengthsAndCrcRangesPerMode) {
    struct Case {
        size_t size;
        int mode;
        uint32_t headerOfs;
        uint32_t padded;
        uint32_t crcLen;
        uint32_t offsetCrc;
        bool skipLines;
        bool offsetWord = false;  // write word 0x28 even for a header at 0x100
    } const cases[] = {
        {10000, CRC_MODE_IMAGE_LENGTH, 0x100, 10240, 0x2800, 0x110, true},
        {10000, CRC_MODE_FIXED_LENGTH, 0x100, 10240, 0x114, 0x110, true},
        {512, CRC_MODE_IMAGE_LENGTH, 0x100, 512, 0x200, 0x110, true},
        {513, CRC_MODE_IMAGE_LENGTH, 0x100, 1024, 0x400, 0x110, true},
        {600000, CRC_MODE_IMAGE_LENGTH, 0x100, 600064, 0x78000, 0x110, true},
        {0x1200, CRC_MODE_DYNAMIC, 0x1000, 0x1200, 0x1200, 0x1010, true},
        {600000, CRC_MODE_DYNAMIC, 0x100, 600064, 0x80000, 0x110, true, true},
        // Header at the highest offset: crc_value sits at the length limit, nothing follows.
        {0x80400, CRC_MODE_DYNAMIC, 0x7FFF0, 0x80400, 0x80000, 0x80000, false},
        // Header in the last 24 bytes of the padded buffer.
        {0x1200, CRC_MODE_DYNAMIC, 0x11E8, 0x1200, 0x1200, 0x11F8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " mode " + std::to_string(c.mode));
        AppLayout layout;
        layout.size = c.size;
        layout.headerOfs = c.headerOfs;
        // Mode 3 takes the header offset from the word at 0x28, so the case with its header at
        // 0x100 has to ask for that word.
        layout.offsetWord = c.offsetWord;
        const Stamped s = stamp(makeApp(layout), c.mode, false);
        ASSERT_EQ(s.status, 0) << s.err;
        ASSERT_EQ(s.image.size(), c.padded);
        const uint32_t h = c.headerOfs;
        EXPECT_EQ(get32(s.image, h + 0x0C), c.crcLen);
        // For the header at 0x7FFF0 the CRC word starts at 0x80000, just where the covered range
        // ends, so nothing is skipped and all 0x80000 bytes count.
        EXPECT_EQ(get32(s.image, h + 0x10), crcSkipping(s.image, c.crcLen, c.offsetCrc));
        EXPECT_NE(s.out.find("Image header offset = 0x" +
                             [&] {
                                 char b[16];
                                 std::snprintf(b, sizeof b, "%x\n", h);
                                 return std::string(b);
                             }()),
                  std::string::npos);
        EXPECT_NE(s.out.find("offsetCrc = " + std::to_string(c.offsetCrc) + "\n"),
                  std::string::npos);
        EXPECT_NE(s.out.find("adding " + std::to_string(c.padded - c.size) + " bytes\n"),
                  std::string::npos);
        // The skip line is expected only when the CRC word lies inside the covered range.
        EXPECT_EQ(s.out.find("Skipping CRC") != std::string::npos, c.skipLines);
    }
}

// Mode 3 has a first line of its own and then reports the offset read from the file before the
// usual header offset line. Only the start of the output is compared here.
TEST(StampHeader, Mode3PrintsTheOffsetWordAsPointer) {
    AppLayout layout;
    layout.size = 0x1200;
    layout.headerOfs = 0x1000;
    const Stamped s = stamp(makeApp(layout), CRC_MODE_DYNAMIC, false);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.out.rfind("Generating CRC32 for the entire file based on file provided offsets!\n"
                          "Image header offset at 0x1000\n"
                          "Image header offset = 0x1000\n",
                          0),
              0u);
}

// Both 0 and all ones count as unset, all ones being what erased or filled bytes read as. Any
// other value, even 1, is kept.
TEST(StampHeader, VersionWordKeptUnlessUnset) {
    struct Case {
        uint32_t in;
        uint32_t out;
    } const cases[] = {{0x00010002u, 0x00010002u}, {0u, kNow}, {0xFFFFFFFFu, kNow}, {1u, 1u}};
    for (const Case& c : cases) {
        AppLayout layout;
        layout.version = c.in;
        const Stamped s = stamp(makeApp(layout), CRC_MODE_IMAGE_LENGTH, false);
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(get32(s.image, 0x114), c.out) << std::hex << c.in;
    }
}

// With normalise set, each image type but 1 becomes 0 and the checksum is made to fit again. Type
// 2 comes in with checksum 0x24, as 2 ^ 0x26, and leaves with 0x26. Type 0 already has 0x26, so
// nothing changes.
TEST(StampHeader, PinNormalisationOfEncryptedImages) {
    struct Case {
        uint8_t imgType;
        bool normalise;
        uint8_t expectType;
        bool expectSameChecksum;
    } const cases[] = {
        {2, true, 0, false},                         // set to IMG_NORMAL with a new checksum
        {0xA5, true, 0, false},                      // any type but IMG_AP_WAIT
        {3, true, 0, false},    {1, true, 1, true},  // IMG_AP_WAIT kept byte for byte
        {2, false, 2, true},                         // a plain run never touches the pin setup
        {0, true, 0, true},                          // already normal: checksum unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.imgType));
        AppLayout layout;
        layout.pins[0] = c.imgType;
        const Bytes app = makeApp(layout);
        const Stamped s = stamp(app, CRC_MODE_IMAGE_LENGTH, c.normalise);
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.image[0x104], c.expectType);
        uint8_t x = 0;
        for (int i = 0; i < 8; ++i) {
            // The eight bytes include the checksum at 0x10B, so a valid pin setup XORs to 0.
            x ^= s.image[0x104 + i];
        }
        EXPECT_EQ(x, 0) << "pin setup checksum must stay valid";
        EXPECT_EQ(s.image[0x10B] == app[0x10B], c.expectSameChecksum);
        // Only the type and the checksum may change; the six bytes between them stay as they were.
        for (int i = 1; i <= 6; ++i) {
            EXPECT_EQ(s.image[0x104 + i], app[0x104 + i]);
        }
        // The CRC covers the pin setup as written.
        EXPECT_EQ(get32(s.image, 0x110), crcSkipping(s.image, 0x2800, 0x110));
    }
}

TEST(StampHeader, RestampingGivesSameCrcFields) {
    const Stamped first = stamp(makeApp({}), CRC_MODE_IMAGE_LENGTH, false);
    ASSERT_EQ(first.status, 0);
    Bytes again = first.image;
    // The second pass gets the padded size as its input size, so there is no fill to add. It also
    // gets a later time, which would show up in the version word if that were stamped again.
    ASSERT_EQ(
        stampHeader(again.data(), 10240, 10240, CRC_MODE_IMAGE_LENGTH, false, false, kNow + 1000),
        0);
    EXPECT_EQ(again, first.image);  // version is now set and kept, CRC ignores the old value
}

TEST(StampHeader, RejectedImages) {
    struct Case {
        const char* what;
        Bytes app;
        int mode;
        std::string err;  // exact, or a prefix when it ends in '*'
    };
    auto appWith = [](size_t size, uint32_t ofs, bool marker = true) {
        AppLayout layout;
        layout.size = size;
        layout.headerOfs = ofs;
        layout.marker = marker;
        return makeApp(layout);
    };
    auto truncated = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    // Replaces the offset word that makeApp wrote, so the header stays where it is and only the
    // way to it is wrong.
    auto withWord28 = [](Bytes b, uint32_t word) {
        put32(b, 0x28, word);
        return b;
    };
    // The missing-marker message prints the word found where the marker should be: ffffffff means
    // that the 200-byte input ended before 0x100 and fill was read. The two offset limits are each
    // missed by one: 0x7FFF1 puts the CRC word above 0x80000, and a 24-byte header at 0x11E9 ends
    // at 0x1201 in a buffer of 0x1200. The cut inputs are too short although their padded buffers
    // would hold the header, so the input length is what counts.
    const Case cases[] = {
        {"no marker", appWith(10000, 0x100, false), 1,
         "ERROR: Image header missing in original file 12345678\r\n"},
        {"no marker mode 2", appWith(10000, 0x100, false), 2,
         "ERROR: Image header missing in original file 12345678\r\n"},
        {"header in fill", appWith(200, 0x100), 1,
         "ERROR: Image header missing in original file ffffffff\r\n"},
        {"offset word 0", withWord28(appWith(0x1200, 0x1000), 0), 3,
         "ERROR: determining CRC locations...\n"},
        {"offset word all ones", withWord28(appWith(0x1200, 0x1000), 0xFFFFFFFFu), 3,
         "ERROR: determining CRC locations...\n"},
        {"offset above limit", withWord28(appWith(0x80400, 0x7FFF0), 0x7FFF1), 3,
         "ERROR: determining CRC locations...\n"},
        {"header beyond buffer", withWord28(appWith(0x1200, 0x1000), 0x11E9), 3,
         "ERROR: determining CRC locations...\n"},
        {"marker at wrong mode 3 offset", withWord28(appWith(0x1200, 0x1000), 0x800), 3,
         "ERROR: Image header missing in original file *"},
        {"empty input", Bytes{}, 1, "ERROR: input file is empty*"},
        {"empty input mode 3", Bytes{}, 3, "ERROR: input file is empty*"},
        {"header cut before crc_value", truncated(appWith(10000, 0x100), 0x110), 1,
         "ERROR: input file too short*"},
        {"header cut inside crc_value", truncated(appWith(10000, 0x100), 0x113), 2,
         "ERROR: input file too short*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stamped s = stamp(c.app, c.mode, false);
        EXPECT_EQ(s.status, 1);
        if (!c.err.empty() && c.err.back() == '*') {
            EXPECT_EQ(s.err.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << s.err;
        } else {
            EXPECT_EQ(s.err, c.err);
        }
        Bytes padded = c.app;
        padded.resize(paddedLength(c.app.size()), 0xFF);
        // This holds only if the checks come before the first write to the buffer; a new check
        // placed after a write would break it.
        EXPECT_EQ(s.image, padded) << "a rejected image is not modified";
        EXPECT_EQ(s.out.find("CRC value"), std::string::npos);
    }
}

// 0x114 bytes is the least that holds the whole CRC word; at 0x113 the image is rejected. The
// input is padded to 512 bytes, which is the CRC length of 0x200.
TEST(StampHeader, ShortestAcceptedInputEndsAtVersionWord) {
    const Bytes full = makeApp({});
    const Bytes app(full.begin(), full.begin() + 0x114);
    const Stamped s = stamp(app, CRC_MODE_IMAGE_LENGTH, false);
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(get32(s.image, 0x10C), 0x200u);
    EXPECT_EQ(get32(s.image, 0x114), kNow);  // the version word lies in the 0xFF fill
    EXPECT_EQ(get32(s.image, 0x110), crcSkipping(s.image, 0x200, 0x110));
}

}  // namespace

namespace {

// Arbitrary inputs, marker planted at a random offset or not at all: stamping either rejects
// the image untouched or produces a header whose CRC matches the bytes it covers. Run under the
// sanitizer build this also guards against any read or write outside the buffer.
TEST(StampHeader, ArbitraryInputsAreRejectedOrConsistent) {
    uint32_t seed = 12345;
    // The seed is fixed, so each run of the test sees the same inputs and a failing round can be
    // repeated. The shift drops the low bits, which repeat after short periods in a generator of
    // this kind.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 1500; ++round) {
        Bytes app(next() % 1600);
        for (uint8_t& b : app) {
            b = static_cast<uint8_t>(next());
        }
        const int mode = 1 + static_cast<int>(next() % 3);
        uint32_t h = 0x100;
        // The word at 0x28 needs an input of at least 0x2C bytes. Offsets go up to 1699 while
        // inputs end at 1599 bytes, so some headers point into the fill or past the buffer.
        if (mode == 3 && app.size() >= 0x2C) {
            h = next() % 1700;
            put32(app, 0x28, h);
        }
        // About a quarter of the rounds get no marker, and neither do those where it would not fit
        // into the input.
        if (next() % 4 != 0 && h + 4 <= app.size()) {
            put32(app, h, 0xFEEDA5A5u);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const Stamped s = stamp(app, mode, next() % 2 == 0);
        Bytes padded = app;
        padded.resize(paddedLength(app.size()), 0xFF);
        if (s.status != 0) {
            ASSERT_EQ(s.status, 1);
            ASSERT_EQ(s.image, padded);
            continue;
        }
        // An accepted input must reach the end of its CRC word at h + 0x14, the same limit as in
        // the tests with cut headers.
        ASSERT_GE(app.size(), h + 0x14u);
        const uint32_t n = get32(s.image, h + 0x0C);
        // The length is checked first because crcSkipping then reads that many bytes of the image.
        ASSERT_LE(n, s.image.size());
        ASSERT_EQ(get32(s.image, h + 0x10), crcSkipping(s.image, n, h + 0x10));
    }
}

}  // namespace

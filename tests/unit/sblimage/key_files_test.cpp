/*
 * Checks how key files are read, built and generated, and how an image is encrypted with the key.
 * The expected values come from test helpers: keyFromFile derives the key words from the file
 * bytes, decryptBlocks undoes the encryption, and headerBytes gives the fixed header. Random block
 * contents cannot be predicted, so the tests compare two blocks with each other instead. Files are
 * written to a ScratchDir local to the test, apart from the write failure, which uses /dev/full.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "img_create_opts.h"
#include "key_files.h"
#include "test_files.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The 24 header bytes at 0x100 of a key or companion block.
Bytes headerBytes(uint8_t imgType, uint8_t checksum) {
    // The eight bytes from imgType to checksum XOR to 0. The six fixed ones give 0x20, so the
    // checksum is imgType ^ 0x20: type 0xC0 needs 0xE0 and type 0x99 needs 0xB9. The twelve bytes
    // after them are zero.
    Bytes h = {0xA5, 0xA5, 0xED, 0xFE, imgType, 0x04, 0x08, 0x0D, 0x0C, 0x0E, 0x23, checksum};
    h.resize(24, 0);
    return h;
}

// The third argument is a length, not an end offset.
Bytes slice(const Bytes& b, size_t from, size_t len) {
    return Bytes(b.begin() + from, b.begin() + from + len);
}

// Each call overwrites the same in.bin, so a test should be done with one stream before it opens
// the next.
FilePtr openBytes(const ScratchDir& dir, const Bytes& data) {
    const std::string p = dir.path("in.bin");
    writeFile(p, data);
    return FilePtr(std::fopen(p.c_str(), "rb"));
}

TEST(ReadKeyFile, CountsWholeWordsAndDerivesKeyFromShares) {
    ScratchDir dir;
    Bytes keyFile(512);
    for (size_t i = 0; i < keyFile.size(); ++i) {
        keyFile[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    uint32_t expected[4];
    keyFromFile(keyFile, expected);

    struct Case {
        size_t size;
        int result;
    } const cases[] = {{0, 0}, {3, 0}, {40, 10}, {63, 15}, {64, 16}, {65, 16}, {512, 16}};
    // The result is the number of whole 32-bit words read, at most 16: 63 bytes give 15, and
    // neither the 65th byte nor the rest of a 512-byte file adds to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        IMG_CREATE_OPTS_T opts;
        const uint32_t sentinel[4] = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu, 0xDDDDDDDDu};
        std::copy(sentinel, sentinel + 4, opts.keyWords);
        FilePtr f = openBytes(dir, slice(keyFile, 0, c.size));
        ASSERT_TRUE(f);
        EXPECT_EQ(readKeyFile(f.get(), opts), c.result);
        // Below 64 bytes the key words must keep their old values, so the sentinel shows that a
        // short file does not leave a half-derived key behind.
        const uint32_t* want = (c.size >= 64) ? expected : sentinel;
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(opts.keyWords[g], want[g]) << g;
        }
    }
    // Key word 0 from the first three little-endian words of the file.
    EXPECT_EQ(expected[0], get32(keyFile, 0) ^ get32(keyFile, 4) ^ get32(keyFile, 8));
}

TEST(KeyBlock, HeaderAtFixedPlaceRandomWordsElsewhere) {
    struct Case {
        uint8_t type;
        uint8_t checksum;
    } const cases[] = {{IMG_SEC_KEY, 0xE0}, {IMG_SEC_DISABLE, 0xE1}, {IMG_FCTRY_UPD, 0xB9}};
    for (const Case& c : cases) {
        Bytes a(512), b(512);
        ASSERT_TRUE(buildKeyBlock(a.data(), c.type, c.checksum));
        ASSERT_TRUE(buildKeyBlock(b.data(), c.type, c.checksum));
        EXPECT_EQ(slice(a, 0x100, 24), headerBytes(c.type, c.checksum));
        EXPECT_EQ(slice(b, 0x100, 24), headerBytes(c.type, c.checksum));
        // Two blocks of one type share only the 24 header bytes. The 256 bytes before and the 232
        // after are random, and a chance match of that length is out of the question in practice.
        EXPECT_NE(slice(a, 0, 0x100), slice(b, 0, 0x100));
        EXPECT_NE(slice(a, 0x118, 512 - 0x118), slice(b, 0x118, 512 - 0x118));
    }
}

TEST(EncryptImage, BlocksEncryptedIndependentlyAndReversible) {
    ScratchDir dir;
    Bytes plain(3 * 512);
    for (size_t i = 0; i < 512; ++i) {
        // The first and third blocks are equal and the second differs, which lets the ciphertext
        // show whether one block influences the next.
        plain[i] = plain[1024 + i] = static_cast<uint8_t>(i ^ 0x5A);
        plain[512 + i] = static_cast<uint8_t>(i * 3);
    }
    IMG_CREATE_OPTS_T opts;
    const uint32_t key[4] = {0x01020304u, 0x11223344u, 0xA5A5A5A5u, 0xFFFFFFFEu};
    std::copy(key, key + 4, opts.keyWords);
    opts.imageData = plain;
    opts.imageLen = static_cast<int32_t>(plain.size());
    const std::string outPath = dir.path("enc.bin");
    opts.outFile.reset(std::fopen(outPath.c_str(), "wb"));
    opts.outPath = outPath.c_str();
    ASSERT_EQ(encryptImage(opts), 0);
    // Closing the stream flushes its buffer; without this the file could still be incomplete when
    // it is read back.
    opts.outFile.reset();

    const Bytes cipher = readFile(outPath);
    ASSERT_EQ(cipher.size(), plain.size());
    // Equal plaintext blocks give equal ciphertext only if the cipher starts afresh for each
    // 512-byte block. With chaining across blocks, the third would differ from the first.
    EXPECT_EQ(slice(cipher, 0, 512), slice(cipher, 1024, 512));
    EXPECT_NE(slice(cipher, 0, 512), slice(plain, 0, 512));
    EXPECT_NE(slice(cipher, 0, 512), slice(cipher, 512, 512));
    EXPECT_EQ(decryptBlocks(cipher, key), plain);
}

TEST(EncryptImage, FailedWriteIsReported) {
    IMG_CREATE_OPTS_T opts;
    opts.imageData.assign(512, 0);
    opts.imageLen = 512;
    opts.outFile.reset(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(opts.outFile);
    // Writes to /dev/full fail with no space left. Without a buffer the error comes up in the
    // write itself; 512 buffered bytes might not fail until the stream is closed, after
    // encryptImage has returned.
    std::setvbuf(opts.outFile.get(), nullptr, _IONBF, 0);
    opts.outPath = "/dev/full";
    CaptureStderr();
    EXPECT_EQ(encryptImage(opts), 1);
    EXPECT_NE(GetCapturedStderr().find("/dev/full"), std::string::npos);
}

// The mask drops the file type bits. If stat fails, the zeroed struct gives mode 0 and the
// expectation names the path.
mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(GenerateKeyFiles, FourPrivateBlocksWithKeyFromFile) {
    ScratchDir dir;
    const std::string key = dir.path("key");
    // Existing files are replaced and end up private even if they were readable by others.
    writeFile(key, Bytes(1000, 0x11));
    ::chmod(key.c_str(), 0644);
    // One old file is longer than 512 bytes and this one shorter, so the size check below covers
    // cutting as well as growing. Opening an existing file does not change its mode, so 0600 has
    // to be set explicitly or by creating the file anew.
    writeFile(key + "_fctry_upd_uns", Bytes(7, 0x22));
    ::chmod((key + "_fctry_upd_uns").c_str(), 0666);

    IMG_CREATE_OPTS_T opts;
    ASSERT_EQ(generateKeyFiles(key.c_str(), opts), 0);

    const char* names[] = {"", "_dis_sec", "_fctry_upd_uns", "_fctry_upd_sec"};
    for (const char* suffix : names) {
        EXPECT_EQ(std::filesystem::file_size(key + suffix), 512u) << suffix;
        EXPECT_EQ(modeOf(key + suffix), 0600u) << suffix;
    }
    const Bytes keyFile = readFile(key);
    EXPECT_EQ(slice(keyFile, 0x100, 24), headerBytes(0xC0, 0xE0));
    uint32_t k[4];
    // The key left in opts must be the one that the written file yields, since the two encrypted
    // files are decrypted with it below.
    keyFromFile(keyFile, k);
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(opts.keyWords[g], k[g]);
    }

    const Bytes disSec = readFile(key + "_dis_sec");
    EXPECT_NE(slice(disSec, 0x100, 24), headerBytes(0xC1, 0xE1)) << "stored encrypted";
    EXPECT_EQ(slice(decryptBlocks(disSec, k), 0x100, 24), headerBytes(0xC1, 0xE1));

    const Bytes uns = readFile(key + "_fctry_upd_uns");
    EXPECT_EQ(slice(uns, 0x100, 24), headerBytes(0x99, 0xB9));
    const Bytes sec = decryptBlocks(readFile(key + "_fctry_upd_sec"), k);
    EXPECT_EQ(slice(sec, 0x100, 24), headerBytes(0x99, 0xB9));
    // The encrypted update file is a block of its own, not the encrypted form of the plain one;
    // only their headers agree.
    EXPECT_NE(slice(uns, 0, 0x100), slice(sec, 0, 0x100)) << "fresh random words per file";
}

TEST(GenerateKeyFiles, UncreatableFilesAreNamed) {
    ScratchDir dir;
    struct Case {
        std::string keyName;
        std::string blocker;  // a directory that makes one file uncreatable
        std::string reported;
        std::string reason;
    } const cases[] = {
        {dir.path("missing/key"), "", dir.path("missing/key"), "No such file or directory"},
        {dir.path("k1"), dir.path("k1_dis_sec"), dir.path("k1_dis_sec"), "Is a directory"},
        {dir.path("k2"), dir.path("k2_fctry_upd_uns"), dir.path("k2_fctry_upd_uns"),
         "Is a directory"},
        {dir.path("k3"), dir.path("k3_fctry_upd_sec"), dir.path("k3_fctry_upd_sec"),
         "Is a directory"},
    };
    // Each case has its own key name, so files left by one cannot disturb the next. A directory in
    // place of a file makes opening it for writing fail even for a privileged user. The exact
    // comparison of stderr also shows that just the first failure is reported.
    for (const Case& c : cases) {
        if (!c.blocker.empty()) {
            std::filesystem::create_directory(c.blocker);
        }
        IMG_CREATE_OPTS_T opts;
        CaptureStderr();
        EXPECT_EQ(generateKeyFiles(c.keyName.c_str(), opts), -1);
        EXPECT_EQ(GetCapturedStderr(), "ERROR OPEN [" + c.reported + "]: " + c.reason + "\r\n");
    }
}

}  // namespace

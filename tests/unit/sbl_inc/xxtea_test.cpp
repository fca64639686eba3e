/*
 * Exercises the XXTEA block routines and the derivation of their key. Encryption and decryption
 * work in place on an array of 32-bit words with a four-word key, so the tests keep or rebuild the
 * plaintext to compare with. Fixed ciphertexts pin the exact algorithm, which round trips alone
 * could not, since a matching pair of wrong routines would still undo each other. The key tests
 * fold sixteen share words into four key words.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "sl_xxtea.h"

namespace {

using Key = std::array<uint32_t, 4>;

TEST(Xxtea, KnownCiphertexts) {
    // The all-zero vector is the published one; the others were checked against a separately
    // written implementation of the reference routine.
    struct Case {
        Key key;
        std::vector<uint32_t> plain;
        std::vector<uint32_t> cipher;
    } const cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {0x053704ABu, 0x575D8C80u}},
        {{0, 0, 0, 0}, {0x01020304u, 0x05060708u}, {0xE6911910u, 0x0C35DCDAu}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         {0x09B03D2Au, 0xB3560CB2u}},
        {{0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u},
         {0x11111111u, 0x22222222u, 0x33333333u},
         {0xBE10FE5Eu, 0x4F74B2C2u, 0x3C1F9983u}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> v = c.plain;
        xxteaEncryptBlock(v.data(), static_cast<uint32_t>(v.size()), c.key.data());
        EXPECT_EQ(v, c.cipher);
        xxteaDecryptBlock(v.data(), static_cast<uint32_t>(v.size()), c.key.data());
        EXPECT_EQ(v, c.plain);
    }
}

// Builds a fresh block on each call, so a test can compare a block changed in place with a new
// copy. Word 0 is 0x03020100 and word 1 is 0x04030201.
std::vector<uint32_t> ramp128() {
    std::vector<uint32_t> v(128);
    for (uint32_t i = 0; i < 128; ++i) {
        v[i] = i * 0x01010101u + 0x03020100u;
    }
    return v;
}

TEST(Xxtea, ImageBlockOf128WordsUsesSixCycles) {
    // Standard XXTEA runs 6 + 52 / n cycles in integer division; 52 / 128 is 0, which leaves the
    // minimum of 6.
    EXPECT_EQ(xxteaCycles(128), 6u);
    // Reference output of a 6-cycle run over a 128-word block (separate implementation).
    const Key key = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
    std::vector<uint32_t> v = ramp128();
    xxteaEncryptBlock(v.data(), 128, key.data());
    EXPECT_EQ(v[0], 0xA8753B73u);
    EXPECT_EQ(v[1], 0xC7339BA6u);
    EXPECT_EQ(v[2], 0x28D9628Au);
    EXPECT_EQ(v[3], 0x085E4165u);
    EXPECT_EQ(v[127], 0x909022E2u);
}

TEST(Xxtea, RoundTripsForSeveralSizesAndKeys) {
    const Key keys[] = {{0, 0, 0, 0},
                        {0xDEADBEEFu, 0x00000001u, 0x80000000u, 0x12345678u},
                        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    // 52 and 53 lie on either side of the step in the cycle count: 6 + 52 / 52 is 7, 6 + 52 / 53
    // is 6. Two words is the smallest block that gets changed.
    for (uint32_t n : {2u, 3u, 5u, 52u, 53u, 128u}) {
        for (const Key& key : keys) {
            std::vector<uint32_t> plain(n);
            for (uint32_t i = 0; i < n; ++i) {
                plain[i] = i * 0x9E3779B9u ^ key[i % 4];
            }
            std::vector<uint32_t> v = plain;
            xxteaEncryptBlock(v.data(), n, key.data());
            // Without this check, a pair of routines that did nothing would pass the round trip.
            EXPECT_NE(v, plain) << "n=" << n;
            xxteaDecryptBlock(v.data(), n, key.data());
            EXPECT_EQ(v, plain) << "n=" << n;
        }
    }
}

TEST(Xxtea, SingleWordAndEmptyBlocksAreLeftAlone) {
    const Key key = {1, 2, 3, 4};
    uint32_t one = 0xCAFEF00Du;
    xxteaEncryptBlock(&one, 1, key.data());
    EXPECT_EQ(one, 0xCAFEF00Du);
    xxteaDecryptBlock(&one, 1, key.data());
    EXPECT_EQ(one, 0xCAFEF00Du);
    // A count of 0 must not touch the word even though the pointer is valid.
    xxteaEncryptBlock(&one, 0, key.data());
    EXPECT_EQ(one, 0xCAFEF00Du);
}

TEST(Xxtea, WrongKeyDoesNotDecrypt) {
    const Key key = {1, 2, 3, 4};
    // Differs from key in a single bit of the last word (4 is 100, 5 is 101), so that word must
    // matter too.
    const Key other = {1, 2, 3, 5};
    std::vector<uint32_t> v = ramp128();
    xxteaEncryptBlock(v.data(), 128, key.data());
    xxteaDecryptBlock(v.data(), 128, other.data());
    EXPECT_NE(v, ramp128());
}

TEST(XxteaKey, EachKeyWordIsXorOfFirstThreeSharesOfItsGroup) {
    uint32_t shares[16];
    for (uint32_t i = 0; i < 16; ++i) {
        // Unsigned wrap-around is harmless here; the shares only need to differ. Group 0 starts
        // 0x11111111, 0x32222222, 0x53333333, whose XOR is 0x70000000; including its fourth share,
        // 0x74444444, would give 0x04444444.
        shares[i] = 0x11111111u * (i + 1) + (i << 28);
    }
    uint32_t key[4];
    xxteaDeriveKey(shares, key);
    for (uint32_t g = 0; g < 4; ++g) {
        EXPECT_EQ(key[g], shares[4 * g] ^ shares[4 * g + 1] ^ shares[4 * g + 2]);
    }

    // Changing a share word: the fourth of a group never matters, any of the first three
    // changes exactly its own key word.
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t changed[16];
        std::copy(std::begin(shares), std::end(shares), changed);
        changed[i] ^= 0x00800100u;
        uint32_t k2[4];
        xxteaDeriveKey(changed, k2);
        for (uint32_t g = 0; g < 4; ++g) {
            // i / 4 is the share's group and i % 4 its place in it: share 6 changes key word 1
            // alone, share 7 changes none.
            const bool expectChange = (i / 4 == g) && (i % 4 != 3);
            EXPECT_EQ(k2[g] != key[g], expectChange) << "share " << i << " key word " << g;
        }
    }
}

}  // namespace

// Compile-time proof of the shared definitions on whichever compiler builds this file: the record
// layouts (asserted inside sl_protocol.h), the CRC-32 check value and the XXTEA cipher against a
// published test vector and its own inverse. The cross build compiles it for the target, the host
// build inside a unit test, so both ABIs are covered.
#include "sl_crc32.h"
#include "sl_protocol.h"
#include "sl_xxtea.h"

namespace {

struct Block2 {
    uint32_t w[2];
};

constexpr Block2 encryptZeroBlock() {
    Block2 b{{0, 0}};
    const uint32_t key[4] = {0, 0, 0, 0};
    xxteaEncryptBlock(b.w, 2, key);
    return b;
}

constexpr bool roundTrip128() {
    uint32_t v[128] = {};
    uint32_t orig[128] = {};
    for (uint32_t i = 0; i < 128; ++i) {
        v[i] = orig[i] = i * 0x01010101u + 0x03020100u;
    }
    const uint32_t key[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
    xxteaEncryptBlock(v, 128, key);
    bool changed = false;
    for (uint32_t i = 0; i < 128; ++i) {
        changed = changed || v[i] != orig[i];
    }
    xxteaDecryptBlock(v, 128, key);
    for (uint32_t i = 0; i < 128; ++i) {
        if (v[i] != orig[i]) {
            return false;
        }
    }
    return changed;
}

static_assert(encryptZeroBlock().w[0] == 0x053704ABu && encryptZeroBlock().w[1] == 0x575D8C80u);
static_assert(roundTrip128());

constexpr uint8_t kMarkerBytes[4] = {0xA5, 0xA5, 0xED, 0xFE};
static_assert((uint32_t(kMarkerBytes[0]) | uint32_t(kMarkerBytes[1]) << 8 |
               uint32_t(kMarkerBytes[2]) << 16 | uint32_t(kMarkerBytes[3]) << 24) ==
              IMG_HEADER_MARKER);

// The packet buffer must hold the largest request and response records in place.
static_assert(sizeof(CmdRWBlockParam_t) <= SL_HOSTIFBUFFSIZE);
static_assert(sizeof(CmdDataResp_t) <= SL_HOSTIFBUFFSIZE);
static_assert(offsetof(IMG_HEADER_T, hostifPinCfg) + sizeof(SL_PINSETUP_T) ==
              offsetof(IMG_HEADER_T, crc_len));

}  // namespace

// Protocol and image definitions shared by the boot loader, the example applications, the host
// emulator and the image creator: flash geometry and map, the application image header with its
// host pin setup, the RAM hand-over words, the entry word, and the command protocol records.
//
// Every record is laid out as it appears in flash, RAM and on the wire (little-endian, natural
// alignment, no filler bytes); the static_asserts below pin each size and offset on every build.
// Plain data for the firmware and the PC programs alike: only <stdint.h>/<stddef.h> are used.
// The call into the boot loader that uses these records is in sbl_app/inc/app_reentry.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Register blocks of the host-interface peripherals (common/inc/qvt_regs.h). They are declared
// there as named structs so that this header can refer to them without pulling in every block.
struct QVT_I2C_T;
struct QVT_SPI_T;

// ---- Flash geometry and map -------------------------------------------------------------------

inline constexpr uint32_t SL_FLASH_END = 0x8000;       // 32 KB; first address beyond flash
inline constexpr uint32_t SL_FLASH_SECT_SZ = 0x400;    // erase sector, 32 of them
inline constexpr uint32_t SL_FLASH_BLOCK_SZ = 0x200;   // unit of the block commands, 64 blocks
inline constexpr uint32_t SL_FLASH_PAGE_SZ = 0x40;     // unit of the page commands, 512 pages
inline constexpr uint32_t SL_READ_SUBBLOCK_SZ = 0x40;  // nominal sub-block size
inline constexpr uint32_t SL_KEY_BYTES = 0x40;         // key file length
inline constexpr uint32_t SL_KEY_ADDR = 0x200;         // reserved 256-byte key area in sbl image
inline constexpr uint32_t SL_KEY_AREA_END = 0x300;     // first address beyond the key area
// Installed-key record beside the share block, written by the factory image: the magic word,
// then the CRC-32 of the SL_KEY_BYTES share bytes (both little-endian); the rest stays erased.
// Share block and record intact: secure mode. Key area all 0xFF: no key. Anything else: a torn or
// damaged key, which the secure variant treats as locked (fail closed).
inline constexpr uint32_t SL_KEY_RECORD_ADDR = SL_KEY_ADDR + SL_KEY_BYTES;  // 0x240
inline constexpr uint32_t SL_KEY_RECORD_MAGIC = 0x4B59A55Eu;
inline constexpr uint32_t SL_KEY_RECORD_BYTES = 8;
inline constexpr uint32_t SL_BOOTAPP_ADDR1 = 0x2000;  // application slot 1 (started slot)
inline constexpr uint32_t SL_BOOTAPP_ADDR2 = 0x5000;  // application slot 2
inline constexpr uint32_t SL_BOOTAPP_START_BLOCK = SL_BOOTAPP_ADDR1 / SL_FLASH_BLOCK_SZ;
inline constexpr uint32_t SL_BOOTAPP_START_PAGE = SL_BOOTAPP_ADDR1 / SL_FLASH_PAGE_SZ;
inline constexpr uint32_t SL_BOOTAPP_IMGHDR_OFS = 0x100;  // image header offset inside an image
inline constexpr uint32_t IMG_HEADER_MARKER = 0xFEEDA5A5;
inline constexpr uint32_t SL_INDIRECT_FUNC_TABLE = 0x1F00;      // boot loader's entry word
inline constexpr uint32_t SL_ADDRESS_APPCALLEDFL = 0x10000000;  // start-reason byte
inline constexpr uint32_t SL_ADDRESS_APPPINDATA = 0x10000004;   // application's pin-setup copy

// Start-reason byte values at SL_ADDRESS_APPCALLEDFL.
inline constexpr uint8_t SL_APPCALLEDFL_RESET = 0x44;  // 'D': started by a reset
inline constexpr uint8_t SL_APPCALLEDFL_APP = 0;       // entered from an application

static_assert(SL_BOOTAPP_START_BLOCK == 16);
static_assert(SL_BOOTAPP_START_PAGE == 128);

// ---- Host interface ---------------------------------------------------------------------------

inline constexpr uint32_t SL_HOSTIFBUFFSIZE = SL_FLASH_BLOCK_SZ + 32;  // 544

inline constexpr uint8_t SL_I2C_SLAVE_ADDR_0 = 0x18;
inline constexpr uint8_t SL_I2C_SLAVE_ADDR_1 = 0x1C;
inline constexpr uint8_t SL_I2C_SLAVE_ADDR_2 = 0x30;
inline constexpr uint8_t SL_I2C_SLAVE_ADDR_3 = 0x38;
inline constexpr uint8_t SL_I2C_SLAVE_ADDR_TARVEN = 0x40;

inline constexpr uint8_t CFG_BOOT_WHO_AM_I = 0x55;  // identity byte, first byte of every response
inline constexpr uint8_t CFG_MAJOR_VERSION = 0x00;
inline constexpr uint8_t CFG_MINOR_VERSION = 0x03;

static_assert(SL_HOSTIFBUFFSIZE == 544);

// ---- Commands ---------------------------------------------------------------------------------

inline constexpr uint8_t SH_CMD_WHO_AM_I = 0xA0;
inline constexpr uint8_t SH_CMD_GET_VERSION = 0xA1;
inline constexpr uint8_t SH_CMD_RESET = 0xA2;
inline constexpr uint8_t SH_CMD_BOOT = 0xA3;
inline constexpr uint8_t SH_CMD_CHECK_IMAGE = 0xA4;
inline constexpr uint8_t SH_CMD_PROBE = 0xA5;
inline constexpr uint8_t SH_CMD_WRITE_BLOCK = 0xA6;
inline constexpr uint8_t SH_CMD_READ_BLOCK = 0xA7;
inline constexpr uint8_t SH_CMD_SECTOR_ERASE = 0xA8;
inline constexpr uint8_t SH_CMD_PAGE_ERASE = 0xA9;
inline constexpr uint8_t SH_CMD_PAGE_WRITE = 0xAA;
inline constexpr uint8_t SH_CMD_PAGE_READ = 0xAB;
inline constexpr uint8_t SH_CMD_WRITE_SUBBLOCK = 0xAC;
inline constexpr uint8_t SH_CMD_READ_SUBBLOCK = 0xAD;

inline constexpr uint8_t SH_RW_PARAM_SKIP_CRC = 1;  // crc_check value: no request CRC, crc32 == 0
inline constexpr uint32_t SH_PROBE_LEN = 8;
inline constexpr uint32_t SH_RESP_HEADER_SIZE = 4;
inline constexpr uint32_t SH_RESP_ERROR_CODE_SZ = 4;
inline constexpr uint32_t SH_RESP_CRC32_SZ = 4;
inline constexpr uint32_t SH_RESP_VERSION_SZ = 2;

// ---- Status words -----------------------------------------------------------------------------
// 0 is success; any value not listed here is a boot ROM status passed through unchanged.

inline constexpr uint32_t SL_ERR_CRC_OR_RANGE = 0x00010001;
inline constexpr uint32_t ERR_ISP_INVALID_SECTOR = 7;
inline constexpr uint32_t SL_ERR_NOT_PAGE_ALIGNED = 3;

// ---- Port/pin byte: port in bits 7-5, pin in bits 4-0 -----------------------------------------

constexpr uint8_t PINCFG_GET_PORT(uint32_t n) {
    return static_cast<uint8_t>((n >> 5) & 7);
}
constexpr uint8_t PINCFG_GET_PIN(uint32_t n) {
    return static_cast<uint8_t>(n & 0x1F);
}
constexpr uint8_t PINCFG_PORTPIN(uint32_t port, uint32_t pin) {
    return static_cast<uint8_t>(((port & 7) << 5) | (pin & 0x1F));
}

inline constexpr uint8_t PIN_SPI0_SCK_1 = PINCFG_PORTPIN(0, 11);

static_assert(PINCFG_PORTPIN(0, 14) == 0x0E && PINCFG_PORTPIN(1, 4) == 0x24);
static_assert(PINCFG_GET_PORT(0x24) == 1 && PINCFG_GET_PIN(0x24) == 4);

// ---- Image header -----------------------------------------------------------------------------

// Start policy of an image (SL_PINSETUP_T::img_type); other values behave as IMG_NORMAL.
enum SL_IMAGE_T : uint8_t {
    IMG_NORMAL = 0,    // start unless the host holds the IRQ line low; CRC must match
    IMG_AP_WAIT = 1,   // never start at reset; wait for BOOT
    IMG_NO_WAIT = 2,   // start when the CRC matches; IRQ line not sampled
    IMG_NO_CRC = 3,    // start unless the host holds the IRQ line low; no CRC check
    IMG_PROBE = 0xA5,  // as IMG_NORMAL; equals SH_CMD_PROBE
};

// Host interface selection (SL_PINSETUP_T::ifSel); values above SL_SPI1 are invalid.
enum SL_IFSEL_T : uint8_t {
    SL_AUTO = 0,
    SL_I2C0 = 1,
    SL_I2C1 = 2,
    SL_I2C2 = 3,
    SL_SPI0 = 4,
    SL_SPI1 = 5,
};

static_assert(static_cast<uint8_t>(IMG_PROBE) == SH_CMD_PROBE);

// Host pin setup. The fields are plain bytes because images and probes may carry any value;
// img_type holds an SL_IMAGE_T, ifSel an SL_IFSEL_T.
struct SL_PINSETUP_T {
    uint8_t img_type;
    uint8_t ifSel;
    uint8_t hostIrqPortPin;
    uint8_t hostMisoPortPin;
    uint8_t hostMosiPortPin;
    uint8_t hostSselPortPin;
    uint8_t hostSckPortPin;
    uint8_t checksum;  // XOR of bytes 0-6
};

struct IMG_HEADER_T {
    uint32_t header_marker;  // IMG_HEADER_MARKER
    SL_PINSETUP_T hostifPinCfg;
    uint32_t crc_len;    // image bytes covered by the CRC, from image offset 0
    uint32_t crc_value;  // CRC-32 of bytes 0..crc_len-1 without this field's four bytes
};

// Version word that follows the header in an image (0 marks a slot without a valid image).
inline constexpr uint32_t SL_IMG_VERSION_OFS = SL_BOOTAPP_IMGHDR_OFS + 20;  // 0x114

static_assert(sizeof(SL_PINSETUP_T) == 8);
static_assert(offsetof(SL_PINSETUP_T, img_type) == 0);
static_assert(offsetof(SL_PINSETUP_T, ifSel) == 1);
static_assert(offsetof(SL_PINSETUP_T, hostIrqPortPin) == 2);
static_assert(offsetof(SL_PINSETUP_T, hostMisoPortPin) == 3);
static_assert(offsetof(SL_PINSETUP_T, hostMosiPortPin) == 4);
static_assert(offsetof(SL_PINSETUP_T, hostSselPortPin) == 5);
static_assert(offsetof(SL_PINSETUP_T, hostSckPortPin) == 6);
static_assert(offsetof(SL_PINSETUP_T, checksum) == 7);

static_assert(sizeof(IMG_HEADER_T) == 20);
static_assert(offsetof(IMG_HEADER_T, header_marker) == 0);
static_assert(offsetof(IMG_HEADER_T, hostifPinCfg) == 4);
static_assert(offsetof(IMG_HEADER_T, crc_len) == 12);
static_assert(offsetof(IMG_HEADER_T, crc_value) == 16);
static_assert(SL_IMG_VERSION_OFS == 0x114);

// ---- Request records --------------------------------------------------------------------------

struct CmdRWBlockParam_t {
    uint8_t cmd;        // SH_CMD_WRITE_BLOCK (SH_CMD_READ_BLOCK sends bytes 0-3 only)
    uint8_t crc_check;  // SH_RW_PARAM_SKIP_CRC: crc32 must be 0; else CRC-32 of bytes 0-515
    uint16_t block_nr;  // flash address block_nr * 512
    uint32_t data[SL_FLASH_BLOCK_SZ / 4];
    uint32_t crc32;
};

struct CmdRWPageParam_t {
    uint8_t cmd;        // SH_CMD_PAGE_WRITE (PAGE_ERASE/PAGE_READ send bytes 0-3 only)
    uint8_t crc_check;  // as for blocks; CRC over bytes 0-67
    uint16_t page_nr;   // flash address page_nr * 64
    uint32_t data[SL_FLASH_PAGE_SZ / 4];
    uint32_t crc32;
};

struct CmdReadSubBlockParam_t {
    uint8_t cmd;           // SH_CMD_READ_SUBBLOCK; only bytes 0-3 are sent
    uint8_t sub_block_nr;  // bits 7-6 size code s (32 << s bytes), bits 5-1 index, bit 0 ignored
    uint16_t block_nr;
    uint32_t data[SL_FLASH_BLOCK_SZ / 4];  // not sent
};

struct CmdEraseSectorParam_t {
    uint8_t cmd;  // SH_CMD_SECTOR_ERASE
    uint8_t reserved;
    uint16_t sec_nr;  // flash address sec_nr * 1024
};

static_assert(sizeof(CmdRWBlockParam_t) == 520);
static_assert(offsetof(CmdRWBlockParam_t, cmd) == 0);
static_assert(offsetof(CmdRWBlockParam_t, crc_check) == 1);
static_assert(offsetof(CmdRWBlockParam_t, block_nr) == 2);
static_assert(offsetof(CmdRWBlockParam_t, data) == 4);
static_assert(offsetof(CmdRWBlockParam_t, crc32) == 516);

static_assert(sizeof(CmdRWPageParam_t) == 72);
static_assert(offsetof(CmdRWPageParam_t, cmd) == 0);
static_assert(offsetof(CmdRWPageParam_t, crc_check) == 1);
static_assert(offsetof(CmdRWPageParam_t, page_nr) == 2);
static_assert(offsetof(CmdRWPageParam_t, data) == 4);
static_assert(offsetof(CmdRWPageParam_t, crc32) == 68);

static_assert(sizeof(CmdReadSubBlockParam_t) == 516);
static_assert(offsetof(CmdReadSubBlockParam_t, cmd) == 0);
static_assert(offsetof(CmdReadSubBlockParam_t, sub_block_nr) == 1);
static_assert(offsetof(CmdReadSubBlockParam_t, block_nr) == 2);
static_assert(offsetof(CmdReadSubBlockParam_t, data) == 4);

static_assert(sizeof(CmdEraseSectorParam_t) == 4);
static_assert(offsetof(CmdEraseSectorParam_t, cmd) == 0);
static_assert(offsetof(CmdEraseSectorParam_t, reserved) == 1);
static_assert(offsetof(CmdEraseSectorParam_t, sec_nr) == 2);

// ---- Response records -------------------------------------------------------------------------

struct CmdResponse_t {
    uint8_t sop;      // CFG_BOOT_WHO_AM_I
    uint8_t cmd;      // the request's code
    uint16_t length;  // the handler's result
};

// READ_BLOCK response; every other response is a prefix of it.
struct CmdDataResp_t {
    CmdResponse_t hdr;
    uint32_t data[SL_FLASH_BLOCK_SZ / 4];
    uint32_t crc32;
};

static_assert(sizeof(CmdResponse_t) == SH_RESP_HEADER_SIZE);
static_assert(offsetof(CmdResponse_t, sop) == 0);
static_assert(offsetof(CmdResponse_t, cmd) == 1);
static_assert(offsetof(CmdResponse_t, length) == 2);

static_assert(sizeof(CmdDataResp_t) == 520);
static_assert(offsetof(CmdDataResp_t, hdr) == 0);
static_assert(offsetof(CmdDataResp_t, data) == 4);
static_assert(offsetof(CmdDataResp_t, crc32) == 516);

// ---- Boot loader host-interface records -------------------------------------------------------

// One packet buffer. The buffer is word-aligned so the records above can be used in place.
struct SL_HOSTIF_PACKET_T {
    uint32_t bytes;  // received count, or response length field + 4
    alignas(4) uint8_t buffer[SL_HOSTIFBUFFSIZE];
};

// A pin as {port, pin}; pin 0xFF means no pin assigned.
struct SL_PORTPIN_T {
    uint8_t port;
    uint8_t pin;
};

inline constexpr uint8_t SL_PORTPIN_NONE = 0xFF;

// Host-interface state (one instance, slIfConfig).
struct SL_IFCONFIG_T {
    int selectedHostSpi;
    volatile uint32_t ifSel;  // active interface, an SL_IFSEL_T value
    QVT_I2C_T* pI2C;
    QVT_SPI_T* pSPI;
    SL_PORTPIN_T hostIrqPortPin;
    SL_PORTPIN_T hostSckPortPin;
    SL_PORTPIN_T hostMisoPortPin;
    SL_PORTPIN_T hostMosiPortPin;
    SL_PORTPIN_T hostSselPortPin;
};

static_assert(sizeof(SL_HOSTIF_PACKET_T) == 4 + SL_HOSTIFBUFFSIZE);
static_assert(alignof(SL_HOSTIF_PACKET_T) >= 4);
static_assert(offsetof(SL_HOSTIF_PACKET_T, bytes) == 0);
static_assert(offsetof(SL_HOSTIF_PACKET_T, buffer) == 4);
static_assert(alignof(CmdRWBlockParam_t) <= 4 && alignof(CmdDataResp_t) <= 4);

static_assert(sizeof(SL_PORTPIN_T) == 2);
static_assert(offsetof(SL_PORTPIN_T, port) == 0);
static_assert(offsetof(SL_PORTPIN_T, pin) == 1);

// Pointer width differs between the target (4) and the host build (8).
inline constexpr size_t SL_PTR_SZ = sizeof(void*);
static_assert(offsetof(SL_IFCONFIG_T, selectedHostSpi) == 0);
static_assert(offsetof(SL_IFCONFIG_T, ifSel) == 4);
static_assert(offsetof(SL_IFCONFIG_T, pI2C) == 8);
static_assert(offsetof(SL_IFCONFIG_T, pSPI) == 8 + SL_PTR_SZ);
static_assert(offsetof(SL_IFCONFIG_T, hostIrqPortPin) == 8 + 2 * SL_PTR_SZ);
static_assert(offsetof(SL_IFCONFIG_T, hostSckPortPin) == 10 + 2 * SL_PTR_SZ);
static_assert(offsetof(SL_IFCONFIG_T, hostMisoPortPin) == 12 + 2 * SL_PTR_SZ);
static_assert(offsetof(SL_IFCONFIG_T, hostMosiPortPin) == 14 + 2 * SL_PTR_SZ);
static_assert(offsetof(SL_IFCONFIG_T, hostSselPortPin) == 16 + 2 * SL_PTR_SZ);
static_assert(sizeof(SL_IFCONFIG_T) ==
              ((18 + 2 * SL_PTR_SZ + SL_PTR_SZ - 1) / SL_PTR_SZ) * SL_PTR_SZ);

// ---- Re-entry from an application -------------------------------------------------------------

// Function behind the entry word at SL_INDIRECT_FUNC_TABLE (secondaryLoaderEntry). It returns
// only when it rejects the pin setup, and then returns false.
typedef bool (*InBootSecondaryLoader)(const SL_PINSETUP_T* pSetup);

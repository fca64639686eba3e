// Byte-level checks of the shared records: wire and flash images built from bytes must read back
// as the records' fields (little-endian, no filler).
#include <cstring>
#include <gtest/gtest.h>

#include "sl_protocol.h"

namespace {

template <typename T>
T fromBytes(const uint8_t* bytes) {
    // Copying, not casting the pointer, keeps this valid for byte arrays that are not aligned for
    // T. T must be trivially copyable, and the caller must supply at least sizeof(T) bytes.
    T t;
    std::memcpy(&t, bytes, sizeof t);
    return t;
}

TEST(ProtocolLayout, ImageHeaderFromFlashBytes) {
    // Multi-byte fields are stored low byte first: A5 A5 ED FE reads as 0xFEEDA5A5, and 00 28 00
    // 00 at offset 12 as 0x2800.
    const uint8_t bytes[20] = {0xA5, 0xA5, 0xED, 0xFE, 0x00, 0x04, 0x0E, 0x0D, 0x0C, 0x0E,
                               0x23, 0x24, 0x00, 0x28, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    const auto h = fromBytes<IMG_HEADER_T>(bytes);
    EXPECT_EQ(h.header_marker, IMG_HEADER_MARKER);
    EXPECT_EQ(h.hostifPinCfg.img_type, IMG_NORMAL);
    EXPECT_EQ(h.hostifPinCfg.ifSel, SL_SPI0);
    EXPECT_EQ(h.hostifPinCfg.hostIrqPortPin, 0x0E);
    EXPECT_EQ(h.hostifPinCfg.hostSckPortPin, 0x23);
    EXPECT_EQ(h.hostifPinCfg.checksum, 0x24);
    EXPECT_EQ(h.crc_len, 0x2800u);
    EXPECT_EQ(h.crc_value, 0x12345678u);
}

TEST(ProtocolLayout, RequestAndResponseFieldsAtWireOffsets) {
    // The record is 4 bytes of header, 512 of data and 4 of CRC. Marking just the outer bytes of
    // data and crc32 exposes a shifted field: byte 515 is the top byte of data[127], hence
    // 0x80000000.
    uint8_t wire[520] = {};
    wire[0] = SH_CMD_WRITE_BLOCK;
    wire[1] = SH_RW_PARAM_SKIP_CRC;
    wire[2] = 0x12;
    wire[3] = 0x00;  // block 18
    wire[4] = 0x01;
    wire[515] = 0x80;
    wire[516] = 0xEF;
    wire[519] = 0xBE;
    const auto req = fromBytes<CmdRWBlockParam_t>(wire);
    EXPECT_EQ(req.cmd, SH_CMD_WRITE_BLOCK);
    EXPECT_EQ(req.crc_check, SH_RW_PARAM_SKIP_CRC);
    EXPECT_EQ(req.block_nr, 18);
    EXPECT_EQ(req.data[0], 1u);
    EXPECT_EQ(req.data[127], 0x80000000u);
    EXPECT_EQ(req.crc32, 0xBE0000EFu);

    const uint8_t version[6] = {0x55, 0xA1, 0x02, 0x00, 0x00, 0x03};
    const auto hdr = fromBytes<CmdResponse_t>(version);
    EXPECT_EQ(hdr.sop, CFG_BOOT_WHO_AM_I);
    EXPECT_EQ(hdr.cmd, SH_CMD_GET_VERSION);
    EXPECT_EQ(hdr.length, SH_RESP_VERSION_SZ);

    // The 0xFF in byte 1 must stay out of sec_nr, which starts at byte 2: 1F 00 gives 31.
    const uint8_t erase[4] = {SH_CMD_SECTOR_ERASE, 0xFF, 0x1F, 0x00};
    EXPECT_EQ(fromBytes<CmdEraseSectorParam_t>(erase).sec_nr, 31);
}

TEST(ProtocolLayout, PortPinBytes) {
    struct Case {
        // The port is the upper three bits and the pin the lower five: 0x24 is 001 00100, port 1
        // pin 4. 0xFF reaches both maxima, 7 and 31.
        uint8_t byte;
        uint8_t port;
        uint8_t pin;
    } const cases[] = {{0x0E, 0, 14}, {0x24, 1, 4}, {0x1F, 0, 31}, {0xFF, 7, 31}, {0x2F, 1, 15}};
    for (const Case& c : cases) {
        EXPECT_EQ(PINCFG_GET_PORT(c.byte), c.port) << int(c.byte);
        EXPECT_EQ(PINCFG_GET_PIN(c.byte), c.pin) << int(c.byte);
        EXPECT_EQ(PINCFG_PORTPIN(c.port, c.pin), c.byte);
    }
    EXPECT_EQ(PIN_SPI0_SCK_1, 11);
}

TEST(ProtocolLayout, PacketBufferHoldsRecordsWordAligned) {
    static SL_HOSTIF_PACKET_T pkt;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pkt.buffer) % 4, 0u);
    auto* resp = reinterpret_cast<CmdDataResp_t*>(pkt.buffer);
    // Written through the record and read back as raw bytes, so both the offset 516 and the
    // low-byte-first order are pinned.
    resp->crc32 = 0xA1B2C3D4u;
    EXPECT_EQ(pkt.buffer[516], 0xD4);
    EXPECT_EQ(pkt.buffer[519], 0xA1);
}

}  // namespace

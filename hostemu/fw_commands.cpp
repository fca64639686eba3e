/*
 * Each console command here builds one boot loader request, exchanges it through the transport and
 * prints the reply. Requests are a single code byte, a four-byte header with a number, a header
 * with an address, or a header followed by data and a CRC. Commands that ask for input return 0
 * when none is usable; otherwise they return the exchange result, which lets the caller see a lost
 * board. The session's packet buffer is shared: reads fill it, and page and block writes send what
 * it holds.
 */
#include "fw_commands.h"

#include <array>
#include <cstring>

#include "hostemu_files.h"
#include "le_bytes.h"
#include "sl_crc32.h"

namespace {

constexpr uint16_t FW_STATUS_RESP_SZ = 8;  // header and status word
constexpr uint16_t FW_PAGE_REQ_SZ = sizeof(CmdRWPageParam_t);
constexpr uint16_t FW_PAGE_CRC_OFS = offsetof(CmdRWPageParam_t, crc32);
constexpr uint16_t FW_BLOCK_CRC_OFS = offsetof(CmdRWBlockParam_t, crc32);
constexpr uint16_t FW_ADDR_REQ_SZ = 8;  // BOOT and CHECK_IMAGE forms with a flash address
constexpr uint16_t FW_SECURE_REQ_SZ = 72;

// n counts 32-bit words, so word 1 starts at byte 4.
uint32_t word(const uint8_t* buffer, size_t n) {
    return load32le(buffer + 4 * n);
}

void printResp(HostEnv& env, const uint8_t* resp) {
    env.out.print("Resp: 0x%x 0x%08x\r\n", word(resp, 0), word(resp, 1));
}

void printRes4(HostEnv& env, const uint8_t* b) {
    env.out.print("res 0x%x 0x%x 0x%x 0x%x \r\n", b[0], b[1], b[2], b[3]);
}

void printCheckWord(HostEnv& env, const uint8_t* resp) {
    env.out.print("resp 0x%08x crc: 0x%08x \r\n", word(resp, 0), word(resp, 1));
}

// Response with n data bytes after the header and the CRC of header and data after them.
void printDataDump(HostEnv& env, const uint8_t* resp, size_t n) {
    env.out.print("Resp: 0x%x \r\n", word(resp, 0));
    // The CRC follows the data and covers the header too. With n = 128 it is read at byte 132 and
    // computed over bytes 0 to 131. A mismatch is reported, but the data is printed all the same.
    const uint32_t received = load32le(resp + 4 + n);
    const uint32_t expected = crc32Compute(resp, 4 + n);
    if (received != expected) {
        env.out.print("CRC error: Received:0x%08x expected:0x%08x", received, expected);
    }
    for (size_t i = 0; i < n / 4; ++i) {
        if (i % 4 == 0) {
            env.out.print("\r\n");
        }
        env.out.print("0x%08x ", word(resp + 4, i));
    }
    env.out.print("\r\nCRC32: 0x%08x \r\n", received);
}

// A request of the form code, 0, 16-bit number.
std::array<uint8_t, 4> numberedRequest(uint8_t code, int32_t number) {
    std::array<uint8_t, 4> req{code, 0, 0, 0};
    // Only 16 bits of the number fit the header: 65537 goes out as 1.
    store16le(&req[2], static_cast<uint32_t>(number));
    return req;
}

// Code, 0, 0, 0, 32-bit address.
std::array<uint8_t, FW_ADDR_REQ_SZ> addressRequest(uint8_t code, int32_t address) {
    // Naming only the first element leaves the other seven zero, which gives the three zero bytes
    // between code and address.
    std::array<uint8_t, FW_ADDR_REQ_SZ> req{code};
    store32le(&req[4], static_cast<uint32_t>(address));
    return req;
}

int32_t exchange(HostEnv& env, const uint8_t* req, size_t reqLength, uint8_t* resp,
                 size_t respLength) {
    return env.transport.sblExchange(req, static_cast<uint16_t>(reqLength), resp,
                                     static_cast<uint16_t>(respLength));
}

// Sends a request answered by a header and a status word (into the session's packet buffer)
// and prints both.
int32_t exchangeForStatus(HostEnv& env, FwSession& s, const uint8_t* req, size_t reqLength) {
    const int32_t res = exchange(env, req, reqLength, s.sblPacket.data(), FW_STATUS_RESP_SZ);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printResp(env, s.sblPacket.data());
    return res;
}

// Sends a request answered by one word and prints it unless the exchange timed out (a reset or
// a jump to the application may never answer).
int32_t exchangeForWord(HostEnv& env, const uint8_t* req, size_t reqLength) {
    std::array<uint8_t, 4> resp{};
    const int32_t res = exchange(env, req, reqLength, resp.data(), resp.size());
    // Without this test a timeout would print the zeros the array was initialised with, as if they
    // were a reply.
    if (res != HOST_ERR_TIMEOUT && !boardGone(res)) {
        env.out.print("!!! resp: 0x%08x !!!\r\n", word(resp.data(), 0));
    }
    return res;
}

// A sub-block as the user named it. The size gives the data length, sizeCode is its form in the
// request, and the offset is later split into a block number and a position inside that block.
struct SubBlockRef {
    int32_t size;
    uint8_t sizeCode;
    uint64_t offset;  // byte offset from flash address 0
};

// Reads the sub-block size and number of 'n' and 'o'. A negative number is refused like a bad
// size; the block of a large one goes out as its low 16 bits, like a typed block number.
std::optional<SubBlockRef> promptSubBlock(HostEnv& env) {
    const auto size = promptNumber(env, "Sub Block size: ");
    // A closed input ends the command silently; a refused number falls through and gets the size
    // message.
    if (!size && env.in.atEnd()) {
        return std::nullopt;
    }
    const int code = size ? subBlockSizeCode(*size) : -1;
    if (code < 0) {
        env.out.print("subBlockSize should be 32, 64, 128 or 256 \r\n");
        return std::nullopt;
    }
    const auto number = promptNumber(env, "Sub Block number: ");
    if (!number && env.in.atEnd()) {
        return std::nullopt;
    }
    // Computed in 64 bits, because 256 times a large typed number does not fit in 32. The -1
    // stands for a number that could not be read, so that case and a negative number share one
    // test.
    const int64_t offset = number ? static_cast<int64_t>(*size) * *number : -1;
    if (offset < 0) {
        env.out.print("subBlockSize should be 32, 64, 128 or 256 \r\n");
        return std::nullopt;
    }
    return SubBlockRef{*size, static_cast<uint8_t>(code), static_cast<uint64_t>(offset)};
}

}  // namespace

// The requests are framed by byte offsets, not through the structs. These checks stop the build if
// padding or a changed size moves the CRC away from the end of the data.
static_assert(FW_PAGE_CRC_OFS == 4 + SL_FLASH_PAGE_SZ && FW_PAGE_REQ_SZ == SL_FLASH_PAGE_SZ + 8);
static_assert(FW_BLOCK_CRC_OFS == 4 + SL_FLASH_BLOCK_SZ && SBL_PACKET_SZ == SL_FLASH_BLOCK_SZ + 8);

// Turns data already placed at p + 4 into a complete write request and returns its length. The
// header has to be written before the CRC, which covers it. For 128 data bytes the CRC goes to
// byte 132 and the result is 136, so p needs room for dataLength + 8 bytes.
uint16_t frameWriteRequest(uint8_t* p, uint8_t cmd, uint32_t number, size_t dataLength) {
    p[0] = cmd;
    p[1] = 0;
    store16le(p + 2, number);
    store32le(p + 4 + dataLength, crc32Compute(p, 4 + dataLength));
    return static_cast<uint16_t>(dataLength + 8);
}

// The code occupies the top two bits of a request byte, leaving the lower six free for the
// sub-block index. Failure is -1 because 0 is the valid code for 32.
int subBlockSizeCode(int32_t size) {
    switch (size) {
        case 32:
            return 0x00;
        case 64:
            return 0x40;
        case 128:
            return 0x80;
        case 256:
            return 0xC0;
        default:
            return -1;
    }
}

std::optional<int32_t> promptNumber(HostEnv& env, const char* prompt) {
    env.out.print("%s", prompt);
    auto value = env.in.readInt();
    // An empty result has two causes; the message is only for refused input, not for input that
    // has ended.
    if (!value && !env.in.atEnd()) {
        env.out.error("hostemu: not a decimal number\n");
    }
    return value;
}

int fwErasePage(HostEnv& env, FwSession& s) {
    const auto page = promptNumber(env, "Erase page number: ");
    if (!page) {
        return 0;
    }
    const auto req = numberedRequest(SH_CMD_PAGE_ERASE, *page);
    return exchangeForStatus(env, s, req.data(), req.size());
}

int fwReadPage(HostEnv& env, FwSession& s) {
    const auto page = promptNumber(env, "Page number: ");
    if (!page) {
        return 0;
    }
    const auto req = numberedRequest(SH_CMD_PAGE_READ, *page);
    const int32_t res = exchange(env, req.data(), req.size(), s.sblPacket.data(), FW_PAGE_REQ_SZ);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    // The page now lies in the packet buffer from byte 4 on, which is where fwWritePage takes its
    // data from.
    printDataDump(env, s.sblPacket.data(), SL_FLASH_PAGE_SZ);
    return res;
}

int fwWritePage(HostEnv& env, FwSession& s) {
    const auto page = promptNumber(env, "Page number: ");
    if (!page) {
        return 0;
    }
    // No data is loaded here: the page sent is whatever the packet buffer holds from byte 4 on.
    // Only the header and the CRC behind the page are written before sending.
    uint8_t* p = s.sblPacket.data();
    const uint16_t len =
        frameWriteRequest(p, SH_CMD_PAGE_WRITE, static_cast<uint32_t>(*page), SL_FLASH_PAGE_SZ);
    // The reply gets an array of its own, as the packet buffer would have its first data bytes
    // overwritten by the status word.
    std::array<uint8_t, FW_STATUS_RESP_SZ> resp{};
    const int32_t res = exchange(env, p, len, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printResp(env, resp.data());
    return res;
}

int fwEraseSector(HostEnv& env, FwSession& s) {
    const auto sector = promptNumber(env, "Erase sector number: ");
    if (!sector) {
        return 0;
    }
    const auto req = numberedRequest(SH_CMD_SECTOR_ERASE, *sector);
    return exchangeForStatus(env, s, req.data(), req.size());
}

// The request is the bare code byte, and the four reply bytes are printed as they come, with no
// CRC to check.
int fwWhoAmI(HostEnv& env, FwSession&) {
    const uint8_t req = SH_CMD_WHO_AM_I;
    std::array<uint8_t, 4> resp{};
    const int32_t res = exchange(env, &req, 1, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printRes4(env, resp.data());
    return res;
}

int fwGetVersion(HostEnv& env, FwSession&) {
    const uint8_t req = SH_CMD_GET_VERSION;
    std::array<uint8_t, 6> r{};
    const int32_t res = exchange(env, &req, 1, r.data(), r.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    env.out.print("res 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x \r\n", r[0], r[1], r[2], r[3], r[4], r[5]);
    return res;
}

// A timeout is not printed but is still returned, so the caller has to tell it from other
// failures.
int fwReset(HostEnv& env, FwSession&) {
    const uint8_t req = SH_CMD_RESET;
    return exchangeForWord(env, &req, 1);
}

// This form sends no address; fwCheckImageAt sends the same code with one. Both replies are two
// words.
int fwCheckImage(HostEnv& env, FwSession& s) {
    const uint8_t req = SH_CMD_CHECK_IMAGE;
    const int32_t res = exchange(env, &req, 1, s.sblPacket.data(), FW_STATUS_RESP_SZ);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printCheckWord(env, s.sblPacket.data());
    return res;
}

int fwBoot(HostEnv& env, FwSession&) {
    const uint8_t req = SH_CMD_BOOT;
    std::array<uint8_t, FW_STATUS_RESP_SZ> resp{};
    const int32_t res = exchange(env, &req, 1, resp.data(), resp.size());
    // The application may start without a reply, so the two words are printed only if the exchange
    // did not time out and the board is still there.
    if (res != HOST_ERR_TIMEOUT && !boardGone(res)) {
        env.out.print("!!! resp[0]: 0x%08x !!!\r\n", word(resp.data(), 0));
        env.out.print("!!! resp[1]: 0x%08x !!!\r\n", word(resp.data(), 1));
    }
    return res;
}

int fwRandomCommand(HostEnv& env, FwSession& s) {
    uint8_t req = 0;
    // Draws again while the code lies between SH_CMD_WHO_AM_I and SH_CMD_PAGE_READ, both included,
    // so no command in that range is sent by chance. Only the low 8 bits of the random value are
    // used.
    do {
        req = static_cast<uint8_t>(s.random());
    } while (req >= SH_CMD_WHO_AM_I && req <= SH_CMD_PAGE_READ);
    return exchangeForWord(env, &req, 1);
}

int fwReadBlock(HostEnv& env, FwSession& s) {
    const auto block = promptNumber(env, "Block number: ");
    if (!block) {
        return 0;
    }
    const auto req = numberedRequest(SH_CMD_READ_BLOCK, *block);
    // The reply fills the packet buffer: header, one flash block and CRC. fwWriteBlock would send
    // the same data back, under a new header.
    const int32_t res = exchange(env, req.data(), req.size(), s.sblPacket.data(), SBL_PACKET_SZ);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printDataDump(env, s.sblPacket.data(), SL_FLASH_BLOCK_SZ);
    return res;
}

int fwWriteBlock(HostEnv& env, FwSession& s) {
    const auto block = promptNumber(env, "Block number: ");
    if (!block) {
        return 0;
    }
    // As with a page, the data is what the buffer already holds from byte 4 on; the block number
    // typed only chooses the destination.
    uint8_t* p = s.sblPacket.data();
    const uint16_t len =
        frameWriteRequest(p, SH_CMD_WRITE_BLOCK, static_cast<uint32_t>(*block), SL_FLASH_BLOCK_SZ);
    std::array<uint8_t, FW_STATUS_RESP_SZ> resp{};
    const int32_t res = exchange(env, p, len, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printResp(env, resp.data());
    return res;
}

int fwBulkErase(HostEnv& env, FwSession& s) {
    const auto first = promptNumber(env, "Erase start sector number: ");
    if (!first) {
        return 0;
    }
    const auto last = promptNumber(env, "Erase end sector number: ");
    if (!last) {
        return 0;
    }
    // Unlike the other numbered requests, this one has a single byte for each sector number, so
    // only the low 8 bits go out: 300 is sent as 44.
    const std::array<uint8_t, 4> req{SH_CMD_BULK_ERASE, 0, static_cast<uint8_t>(*first),
                                     static_cast<uint8_t>(*last)};
    return exchangeForStatus(env, s, req.data(), req.size());
}

int fwBootFrom(HostEnv& env, FwSession&) {
    const auto address = promptNumber(env, "Enter the address to boot from:  ");
    if (!address) {
        return 0;
    }
    // The address is typed in decimal: 4096 is sent as 0x00001000, in bytes 4 to 7 with the lowest
    // byte first.
    const auto req = addressRequest(SH_CMD_BOOT, *address);
    return exchangeForWord(env, req.data(), req.size());
}

int fwCheckImageAt(HostEnv& env, FwSession& s) {
    const auto address = promptNumber(env, "Enter the address to boot from:  ");
    if (!address) {
        return 0;
    }
    const auto req = addressRequest(SH_CMD_CHECK_IMAGE, *address);
    const int32_t res =
        exchange(env, req.data(), req.size(), s.sblPacket.data(), FW_STATUS_RESP_SZ);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printCheckWord(env, s.sblPacket.data());
    return res;
}

int fwReadSubBlock(HostEnv& env, FwSession& s) {
    const auto ref = promptSubBlock(env);
    if (!ref) {
        return 0;
    }
    const uint32_t inBlock = static_cast<uint32_t>(ref->offset % SL_FLASH_BLOCK_SZ);
    // The index goes into bits 1 to 5 of the second request byte, next to the size code in bits 6
    // and 7. Size 128 and number 3 give offset 384; if that lies in block 0, the index is 3 and
    // the byte is 0x06 | 0x80 = 0x86.
    const uint8_t index = static_cast<uint8_t>((inBlock / static_cast<uint32_t>(ref->size)) & 0x1F);
    std::array<uint8_t, 4> req{SH_CMD_READ_SUBBLOCK,
                               static_cast<uint8_t>((index << 1) | ref->sizeCode), 0, 0};
    store16le(&req[2], static_cast<uint32_t>(ref->offset / SL_FLASH_BLOCK_SZ));
    const size_t n = static_cast<size_t>(ref->size);
    // The reply is as long as the chosen size plus 8, for the header and the CRC.
    const int32_t res = exchange(env, req.data(), req.size(), s.sblPacket.data(), n + 8);
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printDataDump(env, s.sblPacket.data(), n);
    return res;
}

int fwWriteSubBlock(HostEnv& env, FwSession& s) {
    const auto ref = promptSubBlock(env);
    if (!ref) {
        return 0;
    }
    const size_t n = static_cast<size_t>(ref->size);
    std::array<uint8_t, SBL_PACKET_SZ> req{};
    // The data comes from the place in the session's data that matches the sub-block's position in
    // its flash block. It has to be copied before framing, since the CRC is computed over it.
    std::memcpy(&req[4], s.data() + ref->offset % SL_FLASH_BLOCK_SZ, n);
    const uint16_t len =
        frameWriteRequest(req.data(), SH_CMD_WRITE_SUBBLOCK,
                          static_cast<uint32_t>(ref->offset / SL_FLASH_BLOCK_SZ), n);
    std::array<uint8_t, FW_STATUS_RESP_SZ> resp{};
    const int32_t res = exchange(env, req.data(), len, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printResp(env, resp.data());
    return res;
}

int fwEnableSecure(HostEnv& env, FwSession& s) {
    const auto name = promptFileName(env, "Input key file name: ");
    if (!name) {
        return 0;
    }
    auto file = openInputFile(env, *name);
    if (!file) {
        return 0;
    }
    uint8_t* p = s.sblPacket.data();
    // The length is tested first, so a file of the wrong size leaves the packet buffer unchanged.
    // The read count is checked as well, because a read can come up short. Either failure returns
    // -1, whereas a missing name or file returns 0.
    if (file->length != SL_KEY_BYTES ||
        readBytes(file->file.get(), p + 4, SL_KEY_BYTES) != SL_KEY_BYTES) {
        env.out.print("   Incompatible file size!\n");
        return -1;
    }
    // The file is no longer needed once the key is in the buffer, so it is released before the
    // exchange.
    file->file.reset();
    p[0] = SH_CMD_ENABLE_SECURE;
    p[1] = 0;
    store16le(p + 2, 0);
    // Same layout as the write requests, with the key as data and 0 as the number; the CRC can
    // only be computed once the key and the header are in place.
    store32le(p + 4 + SL_KEY_BYTES, crc32Compute(p, 4 + SL_KEY_BYTES));
    std::array<uint8_t, FW_STATUS_RESP_SZ> resp{};
    const int32_t res = exchange(env, p, FW_SECURE_REQ_SZ, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printRes4(env, resp.data());
    printRes4(env, resp.data() + 4);
    return res;
}

// Needs no key: the code byte is the whole request, and the four reply bytes are printed
// unchecked.
int fwDisableSecure(HostEnv& env, FwSession&) {
    const uint8_t req = SH_CMD_DISABLE_SECURE;
    std::array<uint8_t, 4> resp{};
    const int32_t res = exchange(env, &req, 1, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    printRes4(env, resp.data());
    return res;
}

#include "image_transfer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fw_commands.h"
#include "hostemu_files.h"
#include "le_bytes.h"
#include "sl_crc32.h"

namespace {

constexpr size_t BLOCK_SZ = SL_FLASH_BLOCK_SZ;
constexpr uint16_t WRITE_RESP_SZ = 8;
constexpr int32_t DUMP_LAST_BLOCK = 1023;  // last block of the 512 KB address range
constexpr size_t MARKER_OFS = SL_BOOTAPP_IMGHDR_OFS + offsetof(IMG_HEADER_T, header_marker);
constexpr size_t CRC_LEN_OFS = SL_BOOTAPP_IMGHDR_OFS + offsetof(IMG_HEADER_T, crc_len);

// The image to upload. Without a file, `result` is what the command returns: 0 when no file was
// named or it did not open, -1 when it reaches past the address limit.
struct UploadFile {
    std::optional<InputFile> file;
    int result = 0;
};

UploadFile openUploadFile(HostEnv& env, const FwSession& s) {
    const auto name = promptFileName(env, "Input file name: ");
    if (!name) {
        return {};
    }
    auto file = openInputFile(env, *name);
    if (file && file->length > static_cast<uint64_t>(FW_ADDRESS_LIMIT - s.appStartAddress)) {
        env.out.print("   Incompatible file size!\n");
        return {std::nullopt, -1};
    }
    return {std::move(file), 0};
}

// Asks for the file a read-back goes to and creates it; empty when no name came or the file
// did not open.
FilePtr openReadBackFile(HostEnv& env) {
    const auto name = promptFileName(env, "Outputfile name: ");
    return name ? createOutputFile(env, *name) : FilePtr{};
}

// The answer to the sub-block size prompt: `ended` when the input ran out before a number (the
// command then returns quietly), else the number read, empty when the line held none.
struct SubBlockSizeAnswer {
    bool ended;
    std::optional<int32_t> size;
};

SubBlockSizeAnswer askSubBlockSize(HostEnv& env) {
    env.in.dropLine();
    env.out.print("Sub Block size: ");
    const auto size = env.in.readInt();
    return {!size && env.in.atEnd(), size};
}

bool writeResponseFailed(int32_t res, const std::array<uint8_t, WRITE_RESP_SZ>& resp) {
    // A failed exchange leaves no status to trust: the upload stops there too.
    return res <= 0 || load32le(&resp[4]) != 0;
}

// Last block the read-backs ask for when the image header gives crc_len: the header's count
// plus one, never beyond the address range.
int32_t lastImageBlock(int32_t base, uint32_t crcLen) {
    const int64_t last = static_cast<int64_t>(base) + crcLen / BLOCK_SZ + 1;
    if (last > DUMP_LAST_BLOCK) {
        return std::max(base, DUMP_LAST_BLOCK);
    }
    return static_cast<int32_t>(last);
}

bool hasImageMarker(const uint8_t* blockData) {
    return load32le(blockData + MARKER_OFS) == IMG_HEADER_MARKER;
}

bool responseCrcOk(const uint8_t* resp, size_t dataLength) {
    return crc32Compute(resp, 4 + dataLength) == load32le(resp + 4 + dataLength);
}

void finishOutput(FilePtr& f) {
    std::fflush(f.get());
    f.reset();
}

// Ends a read-back: closes its file and answers "done!"; the command returns `result`.
int readBackDone(HostEnv& env, FilePtr& f, int32_t result) {
    finishOutput(f);
    env.out.print("done!\r\n");
    return result;
}

// Stops a read-back at a piece that arrived with a bad CRC; the command returns -1.
int readBackCrcError(HostEnv& env, FilePtr& f) {
    env.out.print("CRC error\r\n");
    finishOutput(f);
    return -1;
}

// Stops a read-back whose board has gone: what arrived stays in the file, no "done!".
int readBackGone(FilePtr& f, int32_t result) {
    finishOutput(f);
    return result;
}

int32_t readBlock(HostEnv& env, FwSession& s, int32_t block) {
    std::array<uint8_t, 4> req{SH_CMD_READ_BLOCK, 0, 0, 0};
    store16le(&req[2], static_cast<uint32_t>(block));
    return env.transport.sblExchange(req.data(), req.size(), s.sblPacket.data(), SBL_PACKET_SZ);
}

void writeBlockData(FilePtr& f, FwSession& s, size_t length) {
    std::fwrite(s.data(), 1, length, f.get());
}

// Outcome of reading one block by sub-blocks. A result for which bridgeCallFailed holds ended
// the block early.
struct SubBlockRead {
    int32_t result;
    bool crcError;
    uint8_t failedSubBlockByte;
};

// Ends a read-back after a request that failed for want of an answer: a time-out finishes the
// file like any other end, a board that is gone leaves it without "done!". A dead target would
// otherwise cost a time-out for each of up to a thousand blocks.
int readBackStopped(HostEnv& env, FilePtr& f, int32_t result) {
    return boardGone(result) ? readBackGone(f, result) : readBackDone(env, f, result);
}

SubBlockRead readBlockBySubBlocks(HostEnv& env, FwSession& s, FilePtr& f, int32_t block,
                                  int32_t size, uint8_t sizeCode, uint8_t* blockImage) {
    SubBlockRead r{0, false, 0};
    const size_t n = static_cast<size_t>(size);
    for (size_t k = 0; k < BLOCK_SZ / n; ++k) {
        const uint8_t subByte = static_cast<uint8_t>((k << 1) | sizeCode);
        std::array<uint8_t, 4> req{SH_CMD_READ_SUBBLOCK, subByte, 0, 0};
        store16le(&req[2], static_cast<uint32_t>(block));
        r.result = env.transport.sblExchange(req.data(), req.size(), s.sblPacket.data(),
                                             static_cast<uint16_t>(n + 8));
        if (bridgeCallFailed(r.result)) {
            return r;  // a dead target would otherwise cost a time-out per sub-block
        }
        if (r.result < 0) {
            continue;
        }
        // The piece reaches the file before its CRC is checked.
        writeBlockData(f, s, n);
        if (blockImage != nullptr) {
            std::memcpy(blockImage + k * n, s.data(), n);
        }
        if (!responseCrcOk(s.sblPacket.data(), n)) {
            r.crcError = true;
            r.failedSubBlockByte = subByte;
            return r;
        }
    }
    return r;
}

}  // namespace

int fwUploadBlocks(HostEnv& env, FwSession& s) {
    auto [file, early] = openUploadFile(env, s);
    if (!file) {
        return early;
    }
    const int32_t base = s.baseBlock();
    std::array<uint8_t, WRITE_RESP_SZ> resp{};
    int32_t res = 0;
    uint8_t* p = s.sblPacket.data();
    uint64_t remaining = file->length;
    for (int32_t n = 0; remaining > 0; ++n) {
        std::memset(s.data(), 0, BLOCK_SZ);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, BLOCK_SZ));
        readBytes(file->file.get(), s.data(), want);  // a short read leaves zero padding
        remaining -= want;
        const uint16_t len =
            frameWriteRequest(p, SH_CMD_WRITE_BLOCK, static_cast<uint32_t>(base + n), BLOCK_SZ);
        res = env.transport.sblExchange(p, len, resp.data(), resp.size());
        if (boardGone(res)) {
            return res;  // no response to show and no upload to finish
        }
        if (writeResponseFailed(res, resp)) {
            env.out.print("Error!! resp[0]:0x%08x resp[1]:0x%08x %d/\r\n", load32le(&resp[0]),
                          load32le(&resp[4]), n + 1);
            break;
        }
    }
    file->file.reset();
    env.out.print("done!\r\n");
    return res;
}

int fwReadBackBlocks(HostEnv& env, FwSession& s) {
    FilePtr f = openReadBackFile(env);
    if (!f) {
        return 0;
    }
    const int32_t base = s.baseBlock();
    int32_t res = readBlock(env, s, base);
    if (boardGone(res)) {
        return readBackGone(f, res);
    }
    if (res < 0) {
        return readBackDone(env, f, res);
    }
    writeBlockData(f, s, BLOCK_SZ);
    if (!responseCrcOk(s.sblPacket.data(), BLOCK_SZ)) {
        return readBackCrcError(env, f);
    }
    if (hasImageMarker(s.data())) {
        const int32_t last = lastImageBlock(base, load32le(s.data() + CRC_LEN_OFS));
        for (int32_t block = base + 1; block <= last; ++block) {
            res = readBlock(env, s, block);
            if (bridgeCallFailed(res)) {
                return readBackStopped(env, f, res);
            }
            if (res < 0) {
                continue;
            }
            if (!responseCrcOk(s.sblPacket.data(), BLOCK_SZ)) {
                return readBackCrcError(env, f);
            }
            writeBlockData(f, s, BLOCK_SZ);
        }
    } else {
        env.out.print("Image header missing!!\r\n");
        env.out.print("Dumping App flash to file !!\r\n");
        for (int32_t block = base + 1; block <= DUMP_LAST_BLOCK; ++block) {
            res = readBlock(env, s, block);
            if (bridgeCallFailed(res)) {
                return readBackStopped(env, f, res);
            }
            if (res >= 0) {
                writeBlockData(f, s, BLOCK_SZ);
            }
        }
    }
    return readBackDone(env, f, res);
}

int fwUploadSubBlocks(HostEnv& env, FwSession& s) {
    const auto [ended, size] = askSubBlockSize(env);
    if (ended) {
        return 0;
    }
    if (!size || *size <= 0 || *size % 4 != 0 || BLOCK_SZ % static_cast<size_t>(*size) != 0) {
        env.out.print("Un-aligned subblock\r\n");
        return 0;
    }
    auto [file, early] = openUploadFile(env, s);
    if (!file) {
        return early;
    }
    const size_t n = static_cast<size_t>(*size);
    const int32_t base = s.baseBlock();
    const int32_t perBlock = static_cast<int32_t>(BLOCK_SZ / n);
    uint64_t remaining = (file->length + BLOCK_SZ - 1) / BLOCK_SZ * BLOCK_SZ;
    int32_t blockCount = 0;
    int32_t subBlockCount = 0;
    std::array<uint8_t, WRITE_RESP_SZ> resp{};
    int32_t res = 0;
    uint8_t* p = s.sblPacket.data();
    while (remaining > 0) {
        std::memset(s.data(), 0, n);
        readBytes(file->file.get(), s.data(), n);  // past the end of the file: zero padding
        remaining -= n;
        const uint16_t len = frameWriteRequest(p, SH_CMD_WRITE_SUBBLOCK,
                                               static_cast<uint32_t>(base + blockCount), n);
        res = env.transport.sblExchange(p, len, resp.data(), resp.size());
        if (boardGone(res)) {
            return res;
        }
        if (++subBlockCount == perBlock) {
            ++blockCount;
            subBlockCount = 0;
        }
        if (writeResponseFailed(res, resp)) {
            env.out.print("Error!! resp[0]:0x%08x resp[1]:0x%08x %d/%d\r\n", load32le(&resp[0]),
                          load32le(&resp[4]), subBlockCount, blockCount);
            break;
        }
    }
    file->file.reset();
    env.out.print("done!\r\n");
    return res;
}

int fwReadBackSubBlocks(HostEnv& env, FwSession& s) {
    const auto [ended, size] = askSubBlockSize(env);
    if (ended) {
        return 0;
    }
    const int code = size ? subBlockSizeCode(*size) : -1;
    if (code < 0) {
        env.out.print("subBlockSize should be 32, 64, 128 or 256 \r\n");
        return 0;
    }
    FilePtr f = openReadBackFile(env);
    if (!f) {
        return 0;
    }
    const uint8_t sizeCode = static_cast<uint8_t>(code);
    const int32_t base = s.baseBlock();
    std::array<uint8_t, BLOCK_SZ> blockImage{};
    SubBlockRead r = readBlockBySubBlocks(env, s, f, base, *size, sizeCode, blockImage.data());
    if (bridgeCallFailed(r.result)) {
        return readBackStopped(env, f, r.result);
    }
    if (r.crcError) {
        return readBackCrcError(env, f);
    }
    // With an image header the read-back ends after the image; without one it dumps the whole
    // application range.
    const bool image = hasImageMarker(blockImage.data());
    if (!image) {
        env.out.print("Image header missing!!\r\n");
        env.out.print("Dumping App flash to file !!\r\n");
    }
    const int32_t last =
        image ? lastImageBlock(base, load32le(&blockImage[CRC_LEN_OFS])) : DUMP_LAST_BLOCK;
    for (int32_t block = base + 1; block <= last; ++block) {
        r = readBlockBySubBlocks(env, s, f, block, *size, sizeCode, nullptr);
        if (bridgeCallFailed(r.result)) {
            return readBackStopped(env, f, r.result);
        }
        if (r.crcError && !image) {
            return readBackCrcError(env, f);
        }
        if (r.crcError) {
            env.out.print("CRC error block 0x%08x/ 0x%08x\r\n", block, r.failedSubBlockByte);
            finishOutput(f);
            return -1;
        }
    }
    return readBackDone(env, f, r.result);
}

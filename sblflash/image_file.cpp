// Application image files: format by extension or content, HEX records and ELF program headers
// placed by address into slot 1's range, gaps and tail filled as erased flash.
#include "image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "le_bytes.h"
#include "sl_image_rule.h"
#include "sl_protocol.h"

namespace sblflash {
namespace {

// With slot 1 at [0x2000, 0x8000) this is 0x6000, or 24576 bytes.
constexpr uint32_t kAreaBytes = SL_FLASH_END - SL_BOOTAPP_ADDR1;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
}

// The prefix is a plain string, so std::uppercase affects only the digits: 32767 gives 0x7FFF.
std::string hex(uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << v;
    return s.str();
}

// Stream buffer iterators copy the bytes unformatted; operator>> would skip whitespace, which is
// ordinary data in a binary image.
std::vector<uint8_t> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad()) {
        fail(path, "read error");
    }
    return data;
}

// Slot 1's address range as the file fills it. Every byte may be given once: two records or
// segments for the same address are refused rather than one of them silently winning.
class SlotArea {
  public:
    // The whole area starts out as erased flash, so gaps need no filling later: whatever no record
    // or segment covers simply stays 0xFF.
    explicit SlotArea(std::string path)
        : path_(std::move(path)), bytes_(kAreaBytes, 0xFF), used_(kAreaBytes) {}

    // Copies n bytes to the flash address addr, or throws. The sums are 64-bit, so an address near
    // the top of the 32-bit range cannot wrap round and pass the range test. For example, 16 bytes
    // at 0x2100 go to offsets 0x100 to 0x10F and raise end_ to 0x110.
    void place(uint64_t addr, const uint8_t* data, size_t n) {
        // Leaving early keeps addr + n - 1 in the message meaningful, and means that an empty
        // record is accepted at whatever address it names.
        if (n == 0) {
            return;
        }
        if (addr < SL_BOOTAPP_ADDR1 || addr + n > SL_FLASH_END) {
            fail(path_, "content at " + hex(addr) + ".." + hex(addr + n - 1) +
                            " lies outside the application area " + hex(SL_BOOTAPP_ADDR1) + ".." +
                            hex(SL_FLASH_END - 1));
        }
        const size_t ofs = static_cast<size_t>(addr - SL_BOOTAPP_ADDR1);
        // A duplicate throws part way through the copy, leaving the area half filled; the
        // exception abandons the load, so that content is never returned.
        for (size_t i = 0; i < n; ++i) {
            if (used_[ofs + i]) {
                fail(path_, "address " + hex(addr + i) + " is given twice");
            }
            used_[ofs + i] = true;
            bytes_[ofs + i] = data[i];
        }
        // Records may come in any address order, so the end moves only upwards.
        end_ = std::max(end_, ofs + n);
    }

    // The image from the slot's first address, padded with erased bytes to the header's CRC
    // length and to whole blocks, so that every block sent is fully defined.
    std::vector<uint8_t> finish() {
        // Placing even one byte makes end_ at least 1, so zero means that nothing was placed.
        if (end_ == 0) {
            fail(path_, "no loadable content");
        }
        size_t size = end_;
        // bytes_ still has its full size here, so the header can be read even when the content
        // ends before it; untouched bytes then read as 0xFFFFFFFF, which is not the marker.
        const uint8_t* hdr = bytes_.data() + SL_BOOTAPP_IMGHDR_OFS;
        if (load32le(hdr) == IMG_HEADER_MARKER) {
            const uint32_t crcLen = load32le(hdr + offsetof(IMG_HEADER_T, crc_len));
            // The length comes from the file, so it is used only once the shared image rule
            // accepts it. It can only lengthen the image: content beyond crc_len is kept.
            if (slCrcLenComputed(SL_BOOTAPP_ADDR1, crcLen)) {
                size = std::max<size_t>(size, crcLen);
            }
        }
        // Rounds up to whole blocks: 700 bytes become (700 + 511) / 512 = 2 blocks, or 1024 bytes.
        // The resize then cuts the prefilled area down, so the padding is the 0xFF already there.
        size = (size + SL_FLASH_BLOCK_SZ - 1) / SL_FLASH_BLOCK_SZ * SL_FLASH_BLOCK_SZ;
        bytes_.resize(size);
        // Moves the buffer out, which leaves the area spent: finish() is the last call on it.
        return std::move(bytes_);
    }

  private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    // Kept apart from bytes_ because 0xFF is also valid content and so cannot mark a free byte.
    std::vector<bool> used_;
    // Offset just past the highest byte placed, counted from the slot's start.
    size_t end_ = 0;
};

// Returns the digit's value in either letter case, or -1. The cast to unsigned char is needed
// because toupper is undefined for negative values other than EOF.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Intel HEX: data (00), end of file (01), extended segment (02) and linear (04) address, start
// segment (03) and linear (05) address, both ignored; objcopy writes 03 for an entry point below
// 1 MB. Every record's checksum is checked.
void readIhex(const std::vector<uint8_t>& file, const std::string& path, SlotArea& area) {
    std::string text(file.begin(), file.end());
    std::istringstream lines(text);
    std::string line;
    // Set by the latest 02 or 04 record and added to each data record's offset until another
    // replaces it.
    uint64_t base = 0;
    bool ended = false;
    for (int no = 1; std::getline(lines, line); ++no) {
        // getline removes only the newline; a carriage return left by a DOS line ending would
        // upset the odd-length test below.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        const std::string where = "line " + std::to_string(no) + ": ";
        if (line.empty()) {
            continue;
        }
        // Blank lines have been skipped by now, so they may follow the end record, but nothing
        // else may.
        if (ended) {
            fail(path, where + "content after the end-of-file record");
        }
        if (line[0] != ':') {
            fail(path, where + "not an Intel HEX record");
        }
        // A colon and whole digit pairs make an odd length, which also keeps line[i + 1] below
        // within the line.
        if (line.size() % 2 != 1) {
            fail(path, where + "record cut inside a byte (truncated file?)");
        }
        std::vector<uint8_t> rec;
        for (size_t i = 1; i < line.size(); i += 2) {
            const int hi = hexDigit(line[i]);
            const int lo = hexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                fail(path, where + "not a hexadecimal digit");
            }
            rec.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        // The five fixed bytes are count, two of offset, type and checksum. A lone colon gives no
        // bytes and is refused here, before rec[0] is read.
        if (rec.size() < 5 || rec.size() != static_cast<size_t>(rec[0]) + 5) {
            fail(path, where + "record length does not match its byte count");
        }
        // The checksum byte is included, so a good record adds up to zero modulo 256:
        // ":00000001FF" gives 0x01 + 0xFF = 0x100, which is kept as 0.
        uint8_t sum = 0;
        for (uint8_t b : rec) {
            sum = static_cast<uint8_t>(sum + b);
        }
        if (sum != 0) {
            fail(path, where + "bad checksum");
        }
        const uint8_t count = rec[0];
        const uint32_t offset = static_cast<uint32_t>(rec[1]) << 8 | rec[2];
        const uint8_t type = rec[3];
        const uint8_t* data = rec.data() + 4;
        switch (type) {
            case 0x00:
                area.place(base + offset, data, count);
                break;
            case 0x01:
                ended = true;
                break;
            case 0x02:
            case 0x04:
                // Checked before data[0] and data[1] are used, since a shorter record would not
                // hold both.
                if (count != 2) {
                    fail(path, where + "address record with " + std::to_string(count) + " bytes");
                }
                // A segment value counts in 16-byte units and a linear one in 64 KB units: data 02
                // 00 gives 0x2000 in a type 02 record, and data 00 01 gives 0x10000 in a type 04
                // record.
                base = static_cast<uint64_t>(static_cast<uint32_t>(data[0]) << 8 | data[1])
                       << (type == 0x02 ? 4 : 16);
                break;
            case 0x03:
            case 0x05:
                // Start address (segment or linear): the boot loader starts the image by its
                // vector table, so the entry point of the file plays no part.
                if (count != 4) {
                    fail(path,
                         where + "start address record with " + std::to_string(count) + " bytes");
                }
                break;
            default:
                fail(path, where + "unsupported record type " + hex(type));
        }
    }
    // A file cut exactly between two records has only valid lines, so the absent end record is the
    // one sign of the loss.
    if (!ended) {
        fail(path, "no end-of-file record (truncated file?)");
    }
}

// ELF32 little-endian ARM executable: every PT_LOAD segment's file bytes at its physical
// (load) address, which is where the flat image of the same link has them.
void readElf(const std::vector<uint8_t>& file, const std::string& path, SlotArea& area) {
    constexpr size_t kEhdrBytes = 52;
    constexpr size_t kPhdrBytes = 32;
    constexpr uint16_t kEtExec = 2;
    constexpr uint16_t kEmArm = 40;
    constexpr uint32_t kPtLoad = 1;
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7F escape.
    if (file.size() < 4 || std::memcmp(file.data(),
                                       "\x7F"
                                       "ELF",
                                       4) != 0) {
        fail(path, "not an ELF file");
    }
    if (file.size() < kEhdrBytes) {
        fail(path, "ELF header truncated");
    }
    const uint8_t* eh = file.data();
    // Class and byte order come before the other fields, as the offsets and little-endian reads
    // below hold only for this layout.
    if (eh[4] != 1 || eh[5] != 1) {
        fail(path, "not a 32-bit little-endian ELF file");
    }
    if (load16le(eh + 16) != kEtExec || load16le(eh + 18) != kEmArm) {
        fail(path, "not an ARM executable");
    }
    // Held in 64 bits so that the offset and size sums below cannot wrap and slip past the
    // comparisons with the file size.
    const uint64_t phoff = load32le(eh + 28);
    const uint64_t phentsize = load16le(eh + 42);
    const uint64_t phnum = load16le(eh + 44);
    // phentsize is the step between entries and may exceed 32 bytes; a smaller one would let field
    // reads run into the next entry or past the file. Without program headers it is not checked,
    // and finish() then reports that there is no content.
    if (phnum != 0 && phentsize < kPhdrBytes) {
        fail(path, "bad program header size");
    }
    if (phoff + phnum * phentsize > file.size()) {
        fail(path, "program headers truncated");
    }
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint8_t* ph = eh + phoff + i * phentsize;
        const uint64_t ofs = load32le(ph + 4);
        const uint64_t paddr = load32le(ph + 12);
        const uint64_t filesz = load32le(ph + 16);
        // A segment without file bytes, such as zero-initialised data, has nothing to put into
        // flash, so its offset is not checked either.
        if (load32le(ph) != kPtLoad || filesz == 0) {
            continue;
        }
        if (ofs + filesz > file.size()) {
            fail(path, "segment " + std::to_string(i) + " truncated");
        }
        area.place(paddr, file.data() + ofs, static_cast<size_t>(filesz));
    }
}

// Returns the extension without its dot, so "app.HEX" gives "hex". A dot before the last slash
// belongs to a directory: "build.v2/app" gives an empty string.
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

// The extension decides where it names a format; otherwise the content does.
std::string formatOf(const std::string& path, const std::vector<uint8_t>& data) {
    const std::string ext = lowerExtension(path);
    if (ext == "bin") {
        return "bin";
    }
    if (ext == "hex" || ext == "ihex" || ext == "ihx") {
        return "ihex";
    }
    if (ext == "elf" || ext == "axf") {
        return "elf";
    }
    // Reached only for other extensions or none, so a .bin file that happens to start like an ELF
    // or HEX file stays flat.
    if (data.size() >= 4 && std::memcmp(data.data(),
                                        "\x7F"
                                        "ELF",
                                        4) == 0) {
        return "elf";
    }
    if (!data.empty() && data[0] == ':') {
        return "ihex";
    }
    return "bin";
}

}  // namespace

AppImage loadAppImage(const std::string& path, bool asItIs) {
    std::vector<uint8_t> data = readWhole(path);
    AppImage image;
    // asItIs passes over the name as well as the content, so even a .hex file is then taken as
    // flat bytes.
    image.format = asItIs ? "bin" : formatOf(path, data);
    if (image.format == "bin") {
        // Flat files do not pass through SlotArea, so the empty and oversize cases are refused
        // here. Exactly kAreaBytes is accepted, and no padding is added.
        if (data.empty()) {
            fail(path, "empty file");
        }
        if (data.size() > kAreaBytes) {
            fail(path, std::to_string(data.size()) + " bytes, more than the " +
                           std::to_string(kAreaBytes) + " bytes from " + hex(SL_BOOTAPP_ADDR1) +
                           " to the end of flash");
        }
        image.bytes = std::move(data);
        return image;
    }
    SlotArea area(path);
    if (image.format == "ihex") {
        readIhex(data, path, area);
    } else {
        // Only "elf" is left here. A text file named .elf arrives too and is refused by readElf's
        // magic test.
        readElf(data, path, area);
    }
    image.bytes = area.finish();
    return image;
}

}  // namespace sblflash

// The updater's image file loader on small files made by the test: placement by address, the
// 0xFF fill of gaps and tail, and every refused file with its message.
#include "image_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "image_files.h"

namespace imgtest {
namespace {

namespace fs = std::filesystem;
using sblflash::loadAppImage;

// Gives each test its own scratch directory. The process id and the test name are both in the
// path, so tests run in parallel processes do not overwrite each other's files.
class ImageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("sblflash_image_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

Bytes fill(size_t n, uint8_t v) {
    return Bytes(n, v);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The segments are the input for both file formats; expected is the whole image, counted from the
// slot start at 0x2000.
struct PlaceCase {
    const char* what;
    std::vector<Segment> segments;
    Bytes expected;
};

// Each case as ELF and as HEX: both formats place the same content the same way.
TEST_F(ImageFileTest, ContentIsPlacedByAddressAndPaddedAsErasedFlash) {
    const Bytes hdr = withHeader(0x300, 0x1000);
    // The slot runs from 0x2000 to 0x7FFF, which is 0x6000 bytes, so this crc_len is one byte too
    // long.
    const Bytes hdrTooLong = withHeader(0x300, 0x6001);
    const Bytes hdrNoMarker = [] {
        Bytes b = withHeader(0x300, 0x1000);
        // Spoils one bit of the marker at 0x100 and leaves crc_len at 0x10C intact, so only the
        // missing marker can stop the padding.
        b[0x100] ^= 1;
        return b;
    }();
    // The expected sizes follow from 0x200-byte blocks. Content of 0x2D8 bytes ends 0xD8 into its
    // second block, so 0x128 bytes of 0xFF bring it to 0x400. A crc_len of 0x801 is rounded up to
    // 0xA00. A gap is filled from the end of one segment to the next address: 0x10 bytes at
    // 0x2000, then 0x3F0 of fill up to 0x2400.
    const PlaceCase cases[] = {
        {"one segment, tail to the block",
         {{0x2000, fill(0x2D8, 0x11)}},
         concat({fill(0x2D8, 0x11), fill(0x200 - 0xD8, 0xFF)})},
        {"exactly one block", {{0x2000, fill(0x200, 0x22)}}, fill(0x200, 0x22)},
        {"gap between segments",
         {{0x2000, fill(0x10, 0x33)}, {0x2400, fill(0x10, 0x44)}},
         concat({fill(0x10, 0x33), fill(0x3F0, 0xFF), fill(0x10, 0x44), fill(0x1F0, 0xFF)})},
        {"segments out of order",
         {{0x2400, fill(0x10, 0x44)}, {0x2000, fill(0x10, 0x33)}},
         concat({fill(0x10, 0x33), fill(0x3F0, 0xFF), fill(0x10, 0x44), fill(0x1F0, 0xFF)})},
        {"content above the slot start",
         {{0x2100, fill(4, 0x55)}},
         concat({fill(0x100, 0xFF), fill(4, 0x55), fill(0xFC, 0xFF)})},
        {"up to the header's crc_len", {{0x2000, hdr}}, concat({hdr, fill(0x1000 - 0x300, 0xFF)})},
        {"crc_len not a block multiple",
         {{0x2000, withHeader(0x300, 0x801)}},
         concat({withHeader(0x300, 0x801), fill(0xA00 - 0x300, 0xFF)})},
        {"crc_len beyond the slot is not padded to",
         {{0x2000, hdrTooLong}},
         concat({hdrTooLong, fill(0x100, 0xFF)})},
        {"no marker, no crc_len padding",
         {{0x2000, hdrNoMarker}},
         concat({hdrNoMarker, fill(0x100, 0xFF)})},
        {"last byte of flash", {{0x7FFF, {0x66}}}, concat({fill(0x5FFF, 0xFF), {0x66}})},
        {"non-load segment ignored",
         {{0x2000, fill(8, 0x77)}, {0x1000, fill(8, 0x88), 4}},
         concat({fill(8, 0x77), fill(0x1F8, 0xFF)})},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file("app.elf"), makeElf(c.segments));
        const auto elf = loadAppImage(file("app.elf"));
        EXPECT_EQ(elf.format, "elf");
        EXPECT_EQ(elf.bytes, c.expected);
        // HEX records have no segment type, so segments that are not loadable (type other than 1)
        // are left out here; written as data, the one at 0x1000 would lie below the slot.
        std::vector<Segment> loaded;
        for (const Segment& s : c.segments) {
            if (s.type == 1) {
                loaded.push_back(s);
            }
        }
        writeText(file("app.hex"), makeHex(loaded));
        const auto hex = loadAppImage(file("app.hex"));
        EXPECT_EQ(hex.format, "ihex");
        EXPECT_EQ(hex.bytes, c.expected);
    }
}

TEST_F(ImageFileTest, RawBinaryIsTakenAsItIs) {
    // An odd length and a header whose crc_len is longer: nothing is added to a flat image.
    const Bytes raw = withHeader(0x2D9, 0x1000);
    writeFile(file("app.bin"), raw);
    const auto img = loadAppImage(file("app.bin"));
    EXPECT_EQ(img.format, "bin");
    EXPECT_EQ(img.bytes, raw);
}

TEST_F(ImageFileTest, FormatFollowsTheContentWithoutAKnownExtension) {
    // Exactly one block at the slot start needs no fill, so all formats must give the same 0x200
    // bytes and only the detected format differs.
    const std::vector<Segment> seg = {{0x2000, fill(0x200, 0x5A)}};
    const struct {
        std::string name;
        Bytes content;
        const char* format;
    } cases[] = {
        {"image", makeElf(seg), "elf"},
        {"image.out", makeElf(seg), "elf"},
        {"image.txt",
         [&] {
             const std::string t = makeHex(seg);
             return Bytes(t.begin(), t.end());
         }(),
         "ihex"},
        {"image.img", fill(0x200, 0x5A), "bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(c.name), c.content);
        const auto img = loadAppImage(file(c.name));
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.bytes, fill(0x200, 0x5A));
    }
}

TEST_F(ImageFileTest, HexRecordTypesAndLineEndings) {
    // Segment address (02), linear address (04), start addresses (05, 03), CRLF and a blank line.
    std::string text = hexRecord(0x02, 0, {0x01, 0x00});  // base 0x1000
    text += hexRecord(0x00, 0x1000, {1, 2, 3, 4});        // 0x2000
    // Sets the base back to zero. If the earlier segment base of 0x1000 stayed in force, the next
    // record would land at 0x3004 instead of 0x2004.
    text += hexRecord(0x04, 0, {0x00, 0x00});
    text += hexRecord(0x00, 0x2004, {5, 6});
    // Start address records carry an entry point, not content, so neither this one nor the next
    // may change the image.
    text += hexRecord(0x05, 0, {0, 0, 0x21, 0x25});
    text += hexRecord(0x03, 0, {0, 0, 0x21, 0x25});
    text += "\n" + hexRecord(0x01, 0, {});
    // Every LF becomes CRLF, which also turns the blank line into a lone CRLF.
    std::string crlf;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    writeText(file("app.hex"), crlf);
    // The two data records join without a gap, at 0x2000 to 0x2003 and 0x2004 to 0x2005, and the
    // block is then filled up.
    const Bytes expected = concat({{1, 2, 3, 4, 5, 6}, fill(0x200 - 6, 0xFF)});
    EXPECT_EQ(loadAppImage(file("app.hex")).bytes, expected);
}

// The content is written under the given name, so the extension is part of the case: valid HEX
// text named a.elf must be refused as not being ELF.
struct RefuseCase {
    const char* what;
    std::string name;
    Bytes content;
    const char* message;  // part of the error's text
};

Bytes text(const std::string& t) {
    return Bytes(t.begin(), t.end());
}

TEST_F(ImageFileTest, BadFilesAreRefusedWithTheirFault) {
    const Bytes good = fill(0x20, 0xAB);
    const std::string eof = hexRecord(0x01, 0, {});
    const std::string lin = hexRecord(0x04, 0, {0, 0});
    Bytes elf64 = makeElf({{0x2000, good}});
    // Each of these edits changes one field of a valid file, so the refusal can have only one
    // cause. Byte 4 is the ELF class (2 is 64-bit), byte 5 the data encoding (2 is big-endian),
    // offset 18 the machine and offset 16 the file type (1 is relocatable).
    elf64[4] = 2;
    Bytes bigEndian = makeElf({{0x2000, good}});
    bigEndian[5] = 2;
    Bytes notArm = makeElf({{0x2000, good}});
    notArm[18] = 3;
    Bytes relocatable = makeElf({{0x2000, good}});
    relocatable[16] = 1;
    const Bytes fullElf = makeElf({{0x2000, good}});
    // The cuts end in different parts of the file. One byte less shortens the segment data, 60
    // bytes hold the 52-byte ELF header but only 8 of the 32 bytes of the program header, and 40
    // bytes do not hold the ELF header.
    const Bytes cutSegment(fullElf.begin(), fullElf.end() - 1);
    const Bytes cutHeaders(fullElf.begin(), fullElf.begin() + 60);
    const Bytes cutEhdr(fullElf.begin(), fullElf.begin() + 40);
    const std::string goodLine = hexRecord(0x00, 0x2000, good);
    // The good data is 0x20 bytes long, so at 0x1FF0 it starts below the slot and at 0x7FF0 it
    // runs to 0x8010, past the end. At 0xFFFFFFF0 its end wraps to 0x10 in 32 bits, which a plain
    // end comparison would accept. Cutting a line to 31 characters leaves the colon and 15 whole
    // bytes, a length fault; 28 characters leave 27 digits, half a byte.
    const RefuseCase cases[] = {
        {"HEX bad checksum", "a.hex", text(lin + hexRecord(0x00, 0x2000, good, 1) + eof),
         "line 2: bad checksum"},
        {"HEX bad checksum of the end record", "a.hex",
         text(lin + goodLine + hexRecord(0x01, 0, {}, -1)), "line 3: bad checksum"},
        {"HEX below the slot", "a.hex", text(lin + hexRecord(0x00, 0x1FF0, good) + eof),
         "outside the application area"},
        {"HEX reaching the end of flash", "a.hex", text(lin + hexRecord(0x00, 0x7FF0, good) + eof),
         "outside the application area"},
        {"HEX in a higher 64 KB page", "a.hex",
         text(hexRecord(0x04, 0, {0, 1}) + hexRecord(0x00, 0x2000, good) + eof),
         "outside the application area"},
        {"HEX line cut short", "a.hex", text(lin + goodLine.substr(0, 31) + "\n" + eof),
         "line 2: record length does not match"},
        {"HEX without end record", "a.hex", text(lin + goodLine), "no end-of-file record"},
        {"HEX cut inside a byte", "a.hex", text(lin + goodLine.substr(0, 28)),
         "line 2: record cut inside a byte"},
        {"HEX record type 06", "a.hex", text(hexRecord(0x06, 0, {0, 0, 0, 0}) + eof),
         "unsupported record type 0x6"},
        {"HEX start address of 2 bytes", "a.hex", text(hexRecord(0x05, 0, {0, 0}) + eof),
         "start address record with 2 bytes"},
        {"HEX address record of 4 bytes", "a.hex", text(hexRecord(0x04, 0, {0, 0, 0, 0}) + eof),
         "address record with 4 bytes"},
        {"HEX non-hex digit", "a.hex", text(":0G000001FF\n"), "not a hexadecimal digit"},
        {"HEX garbage line", "a.hex", text(lin + "hello\n" + eof), "line 2: not an Intel HEX"},
        {"HEX content after the end", "a.hex", text(lin + eof + goodLine),
         "content after the end-of-file record"},
        {"HEX address given twice", "a.hex", text(lin + goodLine + goodLine + eof),
         "address 0x2000 is given twice"},
        {"HEX with no data", "a.hex", text(lin + eof), "no loadable content"},
        {"ELF below the slot", "a.elf", makeElf({{0x1FFF, good}}), "outside the application area"},
        {"ELF at the end of flash", "a.elf", makeElf({{0x8000, {1}}}),
         "outside the application area"},
        {"ELF segment beyond flash", "a.elf", makeElf({{0x7FF0, good}}), "outside the application"},
        {"ELF segment near 4 GB", "a.elf", makeElf({{0xFFFFFFF0u, good}}),
         "outside the application"},
        {"ELF segment truncated", "a.elf", cutSegment, "segment 0 truncated"},
        {"ELF program headers truncated", "a.elf", cutHeaders, "program headers truncated"},
        {"ELF header truncated", "a.elf", cutEhdr, "ELF header truncated"},
        {"ELF overlapping segments", "a.elf", makeElf({{0x2000, good}, {0x2010, good}}),
         "is given twice"},
        {"ELF without loadable bytes", "a.elf", makeElf({}), "no loadable content"},
        {"64-bit ELF", "a.elf", elf64, "not a 32-bit little-endian ELF"},
        {"big-endian ELF", "a.elf", bigEndian, "not a 32-bit little-endian ELF"},
        {"ELF for another machine", "a.elf", notArm, "not an ARM executable"},
        {"relocatable object", "a.elf", relocatable, "not an ARM executable"},
        {"text named .elf", "a.elf", text("just some text\n"), "not an ELF file"},
        {"HEX named .elf", "a.elf", text(lin + goodLine + eof), "not an ELF file"},
        {"empty binary", "a.bin", {}, "empty file"},
        {"binary longer than the application area", "a.bin", fill(0x6001, 0),
         "24577 bytes, more than the 24576 bytes"},
    };
    for (const RefuseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file(c.name);
        writeFile(path, c.content);
        // Returning normally is the failure here. Only runtime_error is caught, so an exception of
        // an unrelated type also fails the test.
        try {
            loadAppImage(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string msg = e.what();
            // The message must name the file as well as the fault.
            EXPECT_NE(msg.find(path + ": "), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        }
    }
}

TEST_F(ImageFileTest, MissingFileIsReported) {
    try {
        // The directory is created for this test and nothing is written to it, so the open must
        // fail.
        loadAppImage(file("absent.bin"));
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace imgtest

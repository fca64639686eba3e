// sblimage as a process: exit statuses, exact texts on the right streams, files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"
#include "test_files.h"

namespace {

const std::string kBanner = "QVT6x Secondary Boot Loader Image Creator Utility v1.2\r\n";
const std::string kVersion = "Version: 1.2 (built on Sep 16 2015 14:17:48)\r\n";
const std::string kUsage =
    "Usage: sblimage [options] <input_file> <output_file>\r\n"
    "\r\n"
    "Options:\r\n"
    "    --crc=[1|2|3] or -n[1|2|3]            : CRC mode \r\n"
    "          1 - CRC32 + IMAGE LENGTH (default)\r\n"
    "          2 - CRC32 + FIXED LENGTH\r\n"
    "          3 - Dynamic image with CRC32 + IMAGE LENGTH\r\n"
    "    --version or -v                       : Prints version of the tool\r\n"
    "    --help or -h                          : Prints this help message\r\n"
    "    --encrypt=<keyfile> or -e<keyfile>    : Encrypt image using the given key.\r\n"
    "    --factory-image-create <key file name> or -f <key file name>\r\n"
    "          :Generates and outputs key file under <key file name>'\r\n"
    "          :Expects SBL binary under the name 'sbl_qvt3x_dfu.bin'\r\n"
    "          :Generates a CRC for given <input_file>\r\n"
    "          :Outputs SBL + key + <input_file> with CRC under <output_file>\r\n"
    "    --generate-key or -g                  : Generate key for encryption\r\n"
    "    <input_file> Input binary image file\r\n"
    "    <output_file> Output file to which the image/key be written to\r\n";
const std::string kNamesMissing = "ERROR: Input and output file names must be provided\r\n";
const std::string kBadN = "ERROR: Invalid option for -n\r\n";

constexpr int kStatusOptions = 255;  // -1 as the shell sees it

class SblimageCli : public testing::Test {
  protected:
    ProcessResult run(const std::vector<std::string>& args) {
        return runProcess(SBLIMAGE_EXE, "sblimage", args, dir.path(""));
    }
    std::string p(const std::string& name) const { return dir.path(name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(p(name)); }

    // Writes an application file (by default the 10 000-byte image of the tests).
    std::string app(const AppLayout& layout = {}, const std::string& name = "app.bin") {
        writeFile(p(name), makeApp(layout));
        return p(name);
    }

    ScratchDir dir;
};

TEST_F(SblimageCli, RunsEndedByOptionsAndTheirTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // exact; or prefix + usage when diagnostic is the parser's own
        bool parserDiagnostic;
    } const cases[] = {
        {{"-h"}, kUsage, false},
        {{"--help"}, kUsage, false},
        {{"--he"}, kUsage, false},  // unambiguous abbreviation
        {{"-v"}, kVersion, false},
        {{"--version", "a", "b"}, kVersion, false},
        {{}, kNamesMissing + kUsage, false},
        {{"only-one"}, kNamesMissing + kUsage, false},
        {{"a", "b", "c"}, kNamesMissing + kUsage, false},
        {{"-n0", "a", "b"}, kBadN + kUsage, false},
        {{"-n4", "a", "b"}, kBadN + kUsage, false},
        {{"-n", "12", "a", "b"}, kBadN + kUsage, false},
        {{"--crc=x", "a", "b"}, kBadN + kUsage, false},
        {{"--crc=", "a", "b"}, kBadN + kUsage, false},
        {{"-n2", "-n5", "a", "b"}, kBadN + kUsage, false},
        {{"--factory-image-create", "k", "a", "b"}, kUsage, true},
        {{"-x", "a", "b"}, kUsage, true},
        {{"-g"}, kUsage, true},  // missing argument
        {{"a", "b", "-n"}, kUsage, true},
        {{"-f", "key", "a", "b"}, kUsage, true},  // factory images are not built yet
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, kStatusOptions);
        EXPECT_EQ(r.out, kBanner);
        if (c.parserDiagnostic) {
            ASSERT_GT(r.err.size(), c.err.size());
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
            EXPECT_EQ(r.err.rfind("sblimage: ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(SblimageCli, PlainRunWritesStampedPaddedImage) {
    const std::string in = app();
    const ProcessResult r = run({in, p("out.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes out = readFile(p("out.bin"));
    ASSERT_EQ(out.size(), 10240u);
    EXPECT_EQ(get32(out, 0x10C), 0x2800u);
    EXPECT_EQ(get32(out, 0x110), crcSkipping(out, 0x2800, 0x110));
    EXPECT_NE(get32(out, 0x114), 0u);
    EXPECT_EQ(Bytes(out.begin() + 10000, out.end()), Bytes(240, 0xFF));
    EXPECT_EQ(r.out.rfind(kBanner + "\nOpening " + in +
                              "\nGenerating CRC32 for the entire file!\nFile size = 10000\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(readFile(in), makeApp({})) << "input untouched";
}

TEST_F(SblimageCli, ModeSelectionForms) {
    AppLayout layout;
    layout.version = 0x00010002;
    const std::string in = app(layout);
    struct Case {
        std::vector<std::string> args;
        uint32_t crcLen;
        const char* announcement;
    } const cases[] = {
        {{"--crc=2", in, p("o")}, 0x114, "Generating CRC32 for the startup code and header only!"},
        {{"-n2", in, p("o")}, 0x114, "Generating CRC32 for the startup code and header only!"},
        {{"-n", "2", in, p("o")}, 0x114, "Generating CRC32 for the startup code and header only!"},
        {{"--crc", "2", in, p("o")},
         0x114,
         "Generating CRC32 for the startup code and header only!"},
        {{"--cr=2", in, p("o")}, 0x114, "Generating CRC32 for the startup code and header only!"},
        {{in, "-n2", p("o")}, 0x114, "Generating CRC32 for the startup code and header only!"},
        {{in, p("o"), "-n2"}, 0x114, "Generating CRC32 for the startup code and header only!"},
        {{"-n2", "-n1", in, p("o")}, 0x2800, "Generating CRC32 for the entire file!"},
        {{in, p("o")}, 0x2800, "Generating CRC32 for the entire file!"},
        {{"-n3", in, p("o")}, 0, "Generating CRC32 for the entire file based on file provided"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = run(c.args);
        EXPECT_NE(r.out.find(c.announcement), std::string::npos) << r.out;
        if (c.crcLen == 0) {
            // The test image has no offset word at 0x28: mode 3 finds no header.
            EXPECT_EQ(r.status, 1);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = readFile(p("o"));
        EXPECT_EQ(get32(out, 0x10C), c.crcLen);
        EXPECT_EQ(get32(out, 0x110), crcSkipping(out, c.crcLen, 0x110));
        EXPECT_EQ(get32(out, 0x114), 0x00010002u);
    }
}

TEST_F(SblimageCli, FileErrors) {
    const std::string in = app();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } const cases[] = {
        {{"", p("out.bin")}, 22, ""},
        {{p("nope.bin"), p("out.bin")}, 9, "ERROR: Can't open plaintext file!\n"},
        {{in, p("no/dir/out.bin")},
         9,
         "ERROR: Can't create output file: " + p("no/dir/out.bin") + "!\n"},
        {{in, in}, 9, "ERROR: output file " + in + " is the input file, not overwriting it\n"},
        {{"-e", p("nokey"), in, p("out.bin")},
         kStatusOptions,
         "ERROR OPEN [" + p("nokey") + "]: No such file or directory\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 22) {
            EXPECT_EQ(r.out, kBanner) << "nothing after the banner";
        }
        EXPECT_FALSE(exists("out.bin"));
    }
    EXPECT_EQ(readFile(in), makeApp({})) << "input survives being named as output";
}

TEST_F(SblimageCli, StampingFailuresLeaveEmptyOutput) {
    AppLayout noMarker;
    noMarker.marker = false;
    struct Case {
        std::string in;
        std::vector<std::string> opts;
        std::string errPrefix;
    } const cases[] = {
        {app(noMarker, "nomarker.bin"),
         {},
         "ERROR: Image header missing in original file 12345678\r\n"},
        {[&] {
             writeFile(p("empty.bin"), {});
             return p("empty.bin");
         }(),
         {},
         "ERROR: input file is empty"},
        {[&] {
             Bytes b = makeApp({});
             b.resize(0x112);
             writeFile(p("short.bin"), b);
             return p("short.bin");
         }(),
         {},
         "ERROR: input file too short"},
        {app({}, "mode3.bin"), {"-n3"}, "ERROR: determining CRC locations...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<std::string> args = c.opts;
        args.push_back(c.in);
        args.push_back(p("out.bin"));
        const ProcessResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
        ASSERT_TRUE(exists("out.bin"));
        EXPECT_EQ(std::filesystem::file_size(p("out.bin")), 0u);
        std::filesystem::remove(p("out.bin"));
    }
}

TEST_F(SblimageCli, GenerateKeyWritesFourFilesAndStops) {
    const std::string in = app();
    const ProcessResult r = run({"-g", p("key"), in, p("out.bin")});
    EXPECT_EQ(r.status, kStatusOptions);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
    for (const char* s : {"key", "key_dis_sec", "key_fctry_upd_uns", "key_fctry_upd_sec"}) {
        EXPECT_EQ(std::filesystem::file_size(p(s)), 512u) << s;
        const auto perms = std::filesystem::status(p(s)).permissions();
        EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << s;
    }
    EXPECT_FALSE(exists("out.bin"));
    EXPECT_EQ(readFile(in), makeApp({}));

    // The long form; existing key files are replaced by new random ones.
    const Bytes first = readFile(p("key"));
    EXPECT_EQ(run({"--generate-key=" + p("key")}).status, kStatusOptions);
    EXPECT_NE(readFile(p("key")), first);
}

TEST_F(SblimageCli, KeyFileSizes) {
    const std::string in = app();
    Bytes key(512);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 13);
    }
    struct Case {
        size_t size;
        int status;
        std::string err;
    } const cases[] = {
        {40, kStatusOptions, "ERROR: Invalid Key in file [" + p("k") + "]! 10\r\n"},
        {63, kStatusOptions, "ERROR: Invalid Key in file [" + p("k") + "]! 15\r\n"},
        {0, kStatusOptions, "ERROR: Invalid Key in file [" + p("k") + "]! 0\r\n"},
        {64, 0, ""},
        {512, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        writeFile(p("k"), Bytes(key.begin(), key.begin() + c.size));
        const ProcessResult r = run({"-e", p("k"), in, p("out.bin")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(exists("out.bin"), c.status == 0);
        std::filesystem::remove(p("out.bin"));
    }
}

TEST_F(SblimageCli, EncryptedRunForcesMode1AndDecryptsToPlainRun) {
    ASSERT_EQ(run({"-g", p("key")}).status, kStatusOptions);
    AppLayout layout;
    layout.pins[0] = 2;  // IMG_NO_WAIT: an encrypted image carries IMG_NORMAL
    layout.version = 0x00010002;
    const std::string in = app(layout);

    const ProcessResult enc = run({"-n2", "--encrypt=" + p("key"), in, p("enc.bin")});
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(enc.err, "WARNING: Encryption enabled forcing to -n1\r\n");
    EXPECT_NE(enc.out.find("Generating CRC32 for the entire file!\n"), std::string::npos);

    uint32_t k[4];
    keyFromFile(readFile(p("key")), k);
    const Bytes cipher = readFile(p("enc.bin"));
    ASSERT_EQ(cipher.size(), 10240u);
    const Bytes plain = decryptBlocks(cipher, k);
    EXPECT_EQ(get32(plain, 0x100), 0xFEEDA5A5u);
    EXPECT_EQ(plain[0x104], 0);
    uint8_t x = 0;
    for (int i = 0; i < 8; ++i) {
        x ^= plain[0x104 + i];
    }
    EXPECT_EQ(x, 0);
    EXPECT_EQ(get32(plain, 0x10C), 0x2800u);
    EXPECT_EQ(get32(plain, 0x110), crcSkipping(plain, 0x2800, 0x110));

    // A plain run differs only in the pin setup that encryption normalised.
    ASSERT_EQ(run({in, p("plain.bin")}).status, 0);
    Bytes ref = readFile(p("plain.bin"));
    EXPECT_EQ(ref[0x104], 2);
    Bytes a = plain, b = ref;
    for (Bytes* v : {&a, &b}) {
        (*v)[0x104] = 0;
        (*v)[0x10B] = 0;
        put32(*v, 0x110, 0);
    }
    EXPECT_EQ(a, b);
}

}  // namespace

// sblimage -f as a process: the factory image file, its texts and statuses, and the boot loader
// image that the program carries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "embedded_sbl.h"
#include "run_process.h"
#include "sl_crc32.h"
#include "sl_protocol.h"
#include "test_files.h"

namespace {

const std::string kBanner = "QVT6x Secondary Boot Loader Image Creator Utility v1.2\r\n";
// The line ends here are \n\r, in that order, and must stay so for the comparison to hold. The
// application size is the unpadded 10000 bytes of the default layout, so the text fits no other
// size.
const std::string kSizeLines =
    "SBL binary size: 8192, application binary size: 10000\n\rSBL Version: v0.1\n\r";
const std::string kNamesMissing = "ERROR: Input and output file names must be provided\r\n";
const std::string kForcing = "WARNING: Encryption enabled forcing to -n1\r\n";
constexpr int kStatusMinusOne = 255;  // -1 as the shell sees it

// A copy of the boot loader array linked into this test, used as the reference for the first
// 0x2000 bytes of a factory image.
Bytes carried() {
    return Bytes(embeddedSbl, embeddedSbl + SBL_IMAGE_SZ);
}

// Half-open range, from included and to excluded. There is no bounds check, so the caller has to
// know that b has at least to bytes; several tests assert the size first for this reason. The
// casts give the signed type that iterator arithmetic uses.
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Each test gets its own scratch directory. The main means of checking is to split a factory image
// at 0x2000 and compare the first part with carried() and the second with the output of plainRun()
// for the same application and mode.
class FactoryCli : public testing::Test {
  protected:
    ProcessResult run(const std::vector<std::string>& args) {
        return runProcess(SBLIMAGE_EXE, "sblimage", args, dir.path(""));
    }
    std::string p(const std::string& name) const { return dir.path(name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(p(name)); }
    std::string app(const AppLayout& layout = {}, const std::string& name = "app.bin") {
        writeFile(p(name), makeApp(layout));
        return p(name);
    }
    // A 512-byte key file with distinct bytes.
    std::string key(const std::string& name = "key") {
        Bytes k(512);
        for (size_t i = 0; i < k.size(); ++i) {
            // As 29 is odd, the values repeat only after 256 bytes. The first 64, the part that
            // goes into the image, all differ, so a shifted or reordered copy is noticed.
            k[i] = static_cast<uint8_t>(i * 29 + 3);
        }
        writeFile(p(name), k);
        return p(name);
    }
    // The output of a plain run on the same application and mode.
    Bytes plainRun(const std::string& in, const std::string& mode) {
        // A function that returns a value cannot use the ASSERT macros, so a failed run is
        // recorded and the file is read all the same. Every call overwrites the same plain.bin.
        const ProcessResult r = run({mode, in, p("plain.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(p("plain.bin"));
    }

    ScratchDir dir;
};

TEST(EmbeddedSbl, IsTheImageTheBuildUsed) {
    const Bytes file = readFile(QVT_TEST_EMBEDDED_SBL);
    ASSERT_EQ(file.size(), SBL_IMAGE_SZ) << QVT_TEST_EMBEDDED_SBL;
    EXPECT_EQ(carried(), file);
    // The key area of the carried image has to be blank, 0x100 bytes of 0xFF, since a run without
    // a key file passes it on unchanged.
    EXPECT_EQ(slice(carried(), SL_KEY_ADDR, SL_KEY_AREA_END), Bytes(0x100, 0xFF));
}

TEST_F(FactoryCli, WithKeyFileJoinsBootLoaderKeyAndStampedApplication) {
    const std::string k = key();
    const std::string in = app();
    const ProcessResult r = run({"-f", k, in, p("fac.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(kBanner + kSizeLines + "Generating CRC32 for the entire file!\n", 0), 0u)
        << r.out;
    // The "File size" line belongs to plain runs; here the sizes stand in the line after the
    // banner.
    EXPECT_EQ(r.out.find("File size ="), std::string::npos);

    const Bytes out = readFile(p("fac.bin"));
    // 8192 bytes of boot loader plus the application padded from 10000 to 10240 bytes.
    ASSERT_EQ(out.size(), 18432u);
    const Bytes keyFile = readFile(k);
    // Of the 512 bytes in the key file, the first 64 go into the image.
    const Bytes share = slice(keyFile, 0, 64);
    // The next checks cover the first 0x2000 bytes without a gap: boot loader up to 0x200, key up
    // to 0x240, a marker word, the CRC32 of the 64 key bytes, 0xB8 bytes of 0xFF up to 0x300, then
    // boot loader again.
    EXPECT_EQ(slice(out, 0, 0x200), slice(carried(), 0, 0x200));
    EXPECT_EQ(slice(out, 0x200, 0x240), share);
    EXPECT_EQ(get32(out, 0x240), SL_KEY_RECORD_MAGIC);
    EXPECT_EQ(get32(out, 0x244), crc32Compute(share.data(), share.size()));
    EXPECT_EQ(slice(out, 0x248, 0x300), Bytes(0xB8, 0xFF));
    EXPECT_EQ(slice(out, 0x300, 0x2000), slice(carried(), 0x300, 0x2000));
    const Bytes application = slice(out, 0x2000, out.size());
    EXPECT_EQ(get32(out, 0x2100), 0xFEEDA5A5u);
    // The header offsets are those of a plain image plus 0x2000. The length counts the application
    // alone, and the CRC below is computed on the separate slice, where offsets start at 0 again.
    EXPECT_EQ(get32(out, 0x210C), 0x2800u);
    EXPECT_EQ(get32(out, 0x2110), crcSkipping(application, 0x2800, 0x110));
    EXPECT_NE(get32(out, 0x2114), 0u) << "version stamped";
    EXPECT_EQ(readFile(k), keyFile) << "key file untouched";
    EXPECT_EQ(readFile(in), makeApp({})) << "application untouched";
}

TEST_F(FactoryCli, ApplicationPartIsAPlainRunOfTheSameMode) {
    AppLayout fixed;
    fixed.version = 0x00010002;  // kept by both runs, so the parts compare byte for byte
    fixed.offsetWord = true;     // mode 3 finds the header at 0x100 too
    const std::string in = app(fixed);
    const std::string k = key();
    // With three names the first may be a key file or the application itself, so the tool cannot
    // go by their number. If it is the application, the third name is not used and no such file
    // appears. The position of -n matters with a key file: -f with a key sets mode 1, which
    // replaces an earlier -n2 but gives way to a later one.
    struct Case {
        std::vector<std::string> args;
        const char* mode;  // of the plain run to compare with
        bool withKey;
    } const cases[] = {
        {{"-f", in, p("fac.bin")}, "-n1", false},
        {{"-f", in, p("fac.bin"), p("ignored.bin")}, "-n1", false},
        {{"-n2", "-f", in, p("fac.bin")}, "-n2", false},
        {{"-f", in, "-n3", p("fac.bin")}, "-n3", false},
        {{"-f", k, in, p("fac.bin")}, "-n1", true},
        {{"-n2", "-f", k, in, p("fac.bin")}, "-n1", true},  // the key file sets mode 1
        {{"-f", k, "-n2", in, p("fac.bin")}, "-n2", true},  // a later -n wins
        {{"-f", k, "-n3", in, p("fac.bin")}, "-n3", true},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const ProcessResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes out = readFile(p("fac.bin"));
        ASSERT_EQ(out.size(), 0x2000u + 10240u);
        if (c.withKey) {
            EXPECT_EQ(slice(out, 0x200, 0x240), slice(readFile(k), 0, 64));
        } else {
            // Without a key file the boot loader part is the carried image unchanged, blank key
            // area included.
            EXPECT_EQ(slice(out, 0, 0x2000), carried());
        }
        EXPECT_EQ(slice(out, 0x2000, out.size()), plainRun(in, c.mode));
        EXPECT_FALSE(exists("ignored.bin"));
    }
}

TEST_F(FactoryCli, TimeStampedVersionIsTheOnlyDifferenceFromAPlainRun) {
    const std::string in = app();  // version word 0: each run stamps its own time
    const ProcessResult r = run({"-f", in, p("fac.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes part = slice(readFile(p("fac.bin")), 0x2000, 0x2000 + 10240);
    Bytes plain = plainRun(in, "-n1");
    EXPECT_NE(get32(part, 0x114), 0u);
    // The CRC is checked before the loop below zeroes it, as the comparison with the plain run can
    // no longer show whether it was right.
    EXPECT_EQ(get32(part, 0x110), crcSkipping(part, 0x2800, 0x110));
    // Both words are cleared because the CRC covers the version word at 0x114 in mode 1: two runs
    // at different times differ in both.
    for (Bytes* b : {&part, &plain}) {
        put32(*b, 0x110, 0);
        put32(*b, 0x114, 0);
    }
    EXPECT_EQ(part, plain);
}

TEST_F(FactoryCli, EncryptionForcesMode1AndStoresTheApplicationInClear) {
    AppLayout fixed;
    fixed.version = 0x00010002;
    fixed.pins[0] = 2;  // an encrypted run would normalise this to 0
    const std::string in = app(fixed);
    const std::string k = key();
    // The plain run keeps pin byte 2, so equality with it shows that the application was neither
    // encrypted nor normalised.
    const Bytes plain = plainRun(in, "-n1");
    // In the first two cases -n2 comes after -f with a key file and would otherwise win; -e forces
    // mode 1 regardless of the order.
    struct Case {
        std::vector<std::string> args;
        bool withKey;
    } const cases[] = {
        {{"-e", k, "-f", k, "-n2", in, p("fac.bin")}, true},
        {{"-f", k, "-n2", "--encrypt=" + k, in, p("fac.bin")}, true},
        {{"-n2", "-e", k, "-f", in, p("fac.bin")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3]);
        const ProcessResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, kForcing);
        EXPECT_NE(r.out.find("Generating CRC32 for the entire file!\n"), std::string::npos);
        const Bytes out = readFile(p("fac.bin"));
        ASSERT_EQ(out.size(), 0x2000u + 10240u);
        EXPECT_EQ(get32(out, 0x210C), 0x2800u);
        EXPECT_EQ(slice(out, 0x2000, out.size()), plain) << "application in clear";
        // The key given with -e alone is not stored: without a key file after -f, this word stays
        // blank.
        EXPECT_EQ(get32(out, 0x240), c.withKey ? SL_KEY_RECORD_MAGIC : 0xFFFFFFFFu);
    }
}

TEST_F(FactoryCli, StampingFailureLeavesEmptyOutput) {
    AppLayout noMarker;
    noMarker.marker = false;
    const std::string bad = app(noMarker, "nomarker.bin");
    writeFile(p("empty.bin"), {});
    const std::string k = key();
    const std::string missing = "ERROR: Image header missing in original file 12345678\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // prefix
    } const cases[] = {
        {{"-f", bad, p("fac.bin")}, missing},
        {{"-f", k, bad, p("fac.bin")}, missing},
        {{"-f", k, p("empty.bin"), p("fac.bin")}, "ERROR: input file is empty"},
        {{"-n3", "-f", bad, p("fac.bin")}, "ERROR: determining CRC locations...\n"},
    };
    // The output has already been created when stamping fails, so an empty file remains. It is
    // removed after each case, so that the next one has to create its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        ASSERT_TRUE(exists("fac.bin"));
        EXPECT_EQ(std::filesystem::file_size(p("fac.bin")), 0u);
        std::filesystem::remove(p("fac.bin"));
    }
    // The line with the sizes is printed before the header is looked for, so it appears even in a
    // run that fails. The application without a marker still has the default 10000 bytes.
    EXPECT_EQ(run({"-f", bad, p("fac.bin")})
                  .out.rfind(kBanner + "SBL binary size: 8192, "
                                       "application binary size: "
                                       "10000\n\r",
                             0),
              0u);
}

TEST_F(FactoryCli, FileErrorsEndTheRunWithMinusOne) {
    const std::string in = app();
    const std::string k = key();
    // With a key file after -f, two more names are needed, for the application and the output;
    // with the application there, one is enough. Four names are too many.
    struct Case {
        std::vector<std::string> args;
        std::string err;
        bool usage;  // the usage text follows the message
    } const cases[] = {
        {{"-f", k, p("nope.bin"), p("fac.bin")}, "ERROR: Can't open application file!\n", false},
        {{"-f", k, in, p("no/dir/fac.bin")},
         "ERROR: Can't create output file: " + p("no/dir/fac.bin") + "!\n",
         false},
        {{"-f", in, p("no/dir/fac.bin")},
         "ERROR: Can't create output file: " + p("no/dir/fac.bin") + "!\n",
         false},
        {{"-f", p("nokey"), in, p("fac.bin")},
         "ERROR OPEN [" + p("nokey") + "]: No such file or directory\r\n",
         false},
        {{"-f", k, in}, kNamesMissing, true},
        {{"-f", in}, kNamesMissing, true},
        {{"-f", in, p("fac.bin"), p("b"), p("c")}, kNamesMissing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const ProcessResult r = run(c.args);
        // File errors that give status 9 in a plain run give 255 here.
        EXPECT_EQ(r.status, kStatusMinusOne);
        if (c.usage) {
            EXPECT_EQ(r.err.rfind(c.err + "Usage: sblimage [options]", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        // Nothing follows the banner, so these errors come before the line with the sizes, and the
        // output is not created either.
        EXPECT_EQ(r.out, kBanner);
        EXPECT_FALSE(exists("fac.bin"));
    }
    EXPECT_EQ(readFile(in), makeApp({}));
}

TEST_F(FactoryCli, OutputThatTheRunReadsIsLeftAlone) {
    const std::string in = app();
    const std::string k = key();
    const Bytes keyBytes = readFile(k);
    std::filesystem::create_symlink(in, p("app.sym"));
    std::filesystem::create_hard_link(k, p("key.hard"));
    const std::string tail = ", not overwriting it\n";
    // The key file is protected in both of its roles, after -f and after -e, and the message says
    // which one applied. The hard link case needs a comparison of the files themselves, not of
    // their names.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"-f", in, in}, "ERROR: output file " + in + " is the input file" + tail},
        {{"-f", in, p("app.sym")},
         "ERROR: output file " + p("app.sym") + " is the input file" + tail},
        {{"-f", k, in, in}, "ERROR: output file " + in + " is the input file" + tail},
        {{"-f", k, in, k}, "ERROR: output file " + k + " is the file " + k + " of -f" + tail},
        {{"-f", k, in, p("key.hard")},
         "ERROR: output file " + p("key.hard") + " is the file " + k + " of -f" + tail},
        {{"-e", k, "-f", in, k}, "ERROR: output file " + k + " is the key file " + k + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " -> " + c.args.back());
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, kStatusMinusOne);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, kBanner);
        // The files are made once for the whole table, so each round checks that they are still
        // intact for the next.
        EXPECT_EQ(readFile(in), makeApp({})) << "application untouched";
        EXPECT_EQ(readFile(k), keyBytes) << "key file untouched";
        EXPECT_TRUE(std::filesystem::is_symlink(p("app.sym")));
    }
}

TEST_F(FactoryCli, ApplicationLongerThanSlot1IsWarnedAbout) {
    // The application part goes to slot 1 as a plain image does, so the same warning applies.
    const std::string neverStarts =
        "WARNING: the image is 0x6200 bytes, more than the 0x6000 bytes from slot 1 (0x2000) to "
        "the end of flash: its CRC length is beyond what the boot loader checks there, so it can "
        "never start\n";
    const std::string k = key();
    // The size in the warning is that of the padded application, 0x6200 for 0x6001 bytes; the
    // 0x2000 bytes of boot loader before it are not counted.
    struct Case {
        size_t size;
        bool withKey;
        std::string err;
    } const cases[] = {
        {0x6000, false, ""},
        {0x6001, false, neverStarts},
        {0x6001, true, neverStarts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.withKey ? " with key" : ""));
        AppLayout layout;
        layout.size = c.size;
        const std::string in = app(layout);
        const ProcessResult r = run(c.withKey ? std::vector<std::string>{"-f", k, in, p("fac.bin")}
                                              : std::vector<std::string>{"-f", in, p("fac.bin")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(std::filesystem::file_size(p("fac.bin")), 0x2000 + (c.size + 511) / 512 * 512);
    }
}

// The build step that turns the firmware image into the carried array refuses an image of the
// wrong length or with anything in its key area, and carries a good one byte for byte.
TEST_F(FactoryCli, EmbedScriptChecksTheImage) {
    Bytes good(SBL_IMAGE_SZ);
    for (size_t i = 0; i < good.size(); ++i) {
        // The byte pattern depends on the position, so bytes left out or swapped in the generated
        // array would show.
        good[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    std::fill(good.begin() + 0x200, good.begin() + 0x300, 0xFF);
    struct Case {
        const char* name;
        Bytes image;
        std::string errPart;  // empty: accepted
    } cases[] = {
        {"good", good, ""},
        {"short", slice(good, 0, 8191), "is 8191 bytes, it must be exactly 8192"},
        {"long", good, "is 8193 bytes, it must be exactly 8192"},
        {"key-first", good, "key area 0x200 to 0x2FF is not"},
        {"key-last", good, "key area 0x200 to 0x2FF is not"},
    };
    // The table is not const because these lines turn copies of the good image into bad ones; the
    // indexes follow the order of the entries. The lengths miss 8192 by one byte on either side,
    // and the two key cases touch the first and the last byte of the area, so both of its ends are
    // tested.
    cases[2].image.push_back(0xFF);
    cases[3].image[0x200] = 0x00;
    cases[4].image[0x2FF] = 0xFE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = p(std::string(c.name) + ".bin");
        const std::string out = p(std::string(c.name) + ".cpp");
        writeFile(in, c.image);
        // CMake wants the -D definitions before -P, or the script does not see them.
        const ProcessResult r = runProcess(
            QVT_TEST_CMAKE, "cmake",
            {"-DINPUT=" + in, "-DOUTPUT=" + out, "-P", QVT_TEST_EMBED_SCRIPT}, dir.path(""));
        if (!c.errPart.empty()) {
            EXPECT_NE(r.status, 0);
            // CMake wraps long messages: compare with the line breaks taken out.
            std::string err;
            for (const char ch : r.err) {
                if (ch != '\n') {
                    err += ch;
                }
            }
            std::string flat;
            // Drops a space that is followed by another one, so a run of spaces shrinks to one. A
            // message wrapped as "must be", a line break and two spaces of indent, then "exactly"
            // becomes "must be exactly" again.
            for (size_t i = 0; i < err.size(); ++i) {
                if (!(err[i] == ' ' && i + 1 < err.size() && err[i + 1] == ' ')) {
                    flat += err[i];
                }
            }
            EXPECT_NE(flat.find(c.errPart), std::string::npos) << r.err;
            // A refused image must not leave a source file that a later build step could compile.
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        // Every 0x.. literal after the opening brace, in order, is the image.
        const std::string text = [&] {
            const Bytes b = readFile(out);
            return std::string(b.begin(), b.end());
        }();
        Bytes parsed;
        // The search starts at the brace so that text before it cannot add bytes. Each literal is
        // taken as 0x and two hex digits, hence the step of 4. If there is no brace, the search
        // fails at once and the empty result does not match the image.
        for (size_t pos = text.find('{'); (pos = text.find("0x", pos)) != std::string::npos;
             pos += 4) {
            parsed.push_back(
                static_cast<uint8_t>(std::stoul(text.substr(pos + 2, 2), nullptr, 16)));
        }
        EXPECT_EQ(parsed, c.image);
        // A const array at namespace scope has internal linkage in C++ unless it is declared
        // extern, so without that word other source files could not link to it.
        EXPECT_NE(text.find("extern const uint8_t embeddedSbl[SBL_IMAGE_SZ] = {"),
                  std::string::npos);
    }
}

}  // namespace

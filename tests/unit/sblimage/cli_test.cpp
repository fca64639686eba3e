// sblimage as a process: exit statuses, exact texts on the right streams, files written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "run_process.h"
#include "test_files.h"

namespace {

// Line ends are part of what is compared: the banner, the usage and the option errors end in \r\n,
// while a text such as "Can't open plaintext file!" further down ends in a bare \n.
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

// Runs the real executable with a scratch directory as its place of work. gtest builds a new
// fixture object for each test, so tests share no files through it, but the cases inside one test
// do share the directory, which is why several loops remove or rewrite their files between cases.
class SblimageCli : public testing::Test {
  protected:
    // The timeout is a parameter because a run that could block on a fifo wants a shorter limit
    // than the 30 seconds given to ordinary runs.
    ProcessResult run(const std::vector<std::string>& args, int timeoutMs = 30000) {
        return runProcess(SBLIMAGE_EXE, "sblimage", args, dir.path(""), timeoutMs);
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

// Help and version requests end with the same status 255 as wrong options, and their text goes to
// stderr; stdout holds the banner and nothing more. The pair -n2 -n5 shows that a valid earlier
// value does not excuse a bad later one.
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
            // The strict comparison proves that some diagnostic stands before the usage text, and
            // it keeps the subtraction on the next line from wrapping below zero when stderr is
            // shorter than expected.
            ASSERT_GT(r.err.size(), c.err.size());
            EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
            // rfind with position 0 can match at the very start and nowhere else, so this is a
            // starts-with test. The rest of the diagnostic is the parser's own wording and is left
            // unchecked.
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
    // The output is padded to a multiple of 512: 10000 bytes need 20 blocks, and 20 * 512 = 10240
    // = 0x2800. The assertion must stop the test on a shorter file, since the lines below read at
    // fixed offsets.
    ASSERT_EQ(out.size(), 10240u);
    // The length word in the header at 0x100 holds the padded size 0x2800, not the 10000 bytes
    // that were read.
    EXPECT_EQ(get32(out, 0x10C), 0x2800u);
    // The CRC word at 0x110 lies inside the range it describes and cannot cover itself, so the
    // helper is told its offset.
    EXPECT_EQ(get32(out, 0x110), crcSkipping(out, 0x2800, 0x110));
    // The default application has version word 0, which the tool replaces with a value taken from
    // the time of the run. That value cannot be predicted here, so the check is for non-zero.
    EXPECT_NE(get32(out, 0x114), 0u);
    // The 240 bytes from 10000 up to 10240 are the padding, filled with 0xFF.
    EXPECT_EQ(Bytes(out.begin() + 10000, out.end()), Bytes(240, 0xFF));
    // Just the start of stdout is compared. The size printed there is the length of the input
    // before padding.
    EXPECT_EQ(r.out.rfind(kBanner + "\nOpening " + in +
                              "\nGenerating CRC32 for the entire file!\nFile size = 10000\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(readFile(in), makeApp({})) << "input untouched";
}

TEST_F(SblimageCli, ModeSelectionForms) {
    AppLayout layout;
    // A version word other than 0 is kept by the tool, so the loop can expect exactly this value
    // at 0x114.
    layout.version = 0x00010002;
    const std::string in = app(layout);
    // The options may stand before, between or after the file names, and the last of several -n
    // values wins. A crcLen of 0 marks the case that is expected to fail. For mode 2 the length is
    // 0x114, which is the end of the CRC word: 0x110 + 4. The version word at 0x114 is therefore
    // outside the CRC in that mode, but inside it in mode 1.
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
        // The announcement is checked before the status because mode 3 prints it too, even though
        // that run then fails.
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
    // An empty input name ends the run right after the banner, with no error text. The directory
    // "no" is not created, so opening the output below it must fail. A missing key file gives the
    // options status 255, unlike the status 9 of the other named file errors.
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
        // In these cases the run must end before it creates the output, in contrast to the
        // stamping failures of the next test, where an empty file remains.
        EXPECT_FALSE(exists("out.bin"));
    }
    EXPECT_EQ(readFile(in), makeApp({})) << "input survives being named as output";
}

// Stamping starts after the output has been created, so a failure there leaves a file behind. The
// rule kept here is that this file has length 0 and holds no part of an image.
TEST_F(SblimageCli, StampingFailuresLeaveEmptyOutput) {
    AppLayout noMarker;
    noMarker.marker = false;
    // The input files are written while the table is being initialised, by app() or by lambdas
    // called on the spot, so they all exist before the loop starts.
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
             // The cut at 0x112 falls in the middle of the CRC word, which takes up 0x110 to
             // 0x113: the marker and the length word are present, but there is no room to store
             // the CRC.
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
        // Without this removal the exists check of the next case could be met by the file that
        // this case left.
        std::filesystem::remove(p("out.bin"));
    }
}

TEST_F(SblimageCli, GenerateKeyWritesFourFilesAndStops) {
    const std::string in = app();
    // Input and output names are given along with -g to show that key generation ends the run
    // before they are used: the output is not created and the input stays as it was.
    const ProcessResult r = run({"-g", p("key"), in, p("out.bin")});
    EXPECT_EQ(r.status, kStatusOptions);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
    for (const char* s : {"key", "key_dis_sec", "key_fctry_upd_uns", "key_fctry_upd_sec"}) {
        EXPECT_EQ(std::filesystem::file_size(p(s)), 512u) << s;
        const auto perms = std::filesystem::status(p(s)).permissions();
        // Equality, not a test for the two bits, so a mode that also lets the group or others read
        // the key fails.
        EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << s;
    }
    EXPECT_FALSE(exists("out.bin"));
    EXPECT_EQ(readFile(in), makeApp({}));

    // The long form; existing key files are replaced by new random ones.
    const Bytes first = readFile(p("key"));
    EXPECT_EQ(run({"--generate-key=" + p("key")}).status, kStatusOptions);
    // Two random keys of 512 bytes are equal with a chance too small to matter, so a match means
    // that the file was not rewritten.
    EXPECT_NE(readFile(p("key")), first);
}

TEST_F(SblimageCli, KeyFileSizes) {
    const std::string in = app();
    Bytes key(512);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 13);
    }
    // The number at the end of the message is the count of whole 32-bit words in the file: 40 / 4
    // = 10, 63 / 4 = 15 with the remainder dropped, and 0 / 4 = 0. The smallest size accepted here
    // is 64 bytes, or 16 words; 63 bytes is the case just below it.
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
        // The size must not exceed the 512 bytes of the pattern, or the range would run past its
        // end.
        writeFile(p("k"), Bytes(key.begin(), key.begin() + c.size));
        const ProcessResult r = run({"-e", p("k"), in, p("out.bin")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Both sides are truth values: the output must exist exactly when the key was accepted.
        // The removal below then does nothing if there was no file, since a missing path is not an
        // error for it.
        EXPECT_EQ(exists("out.bin"), c.status == 0);
        std::filesystem::remove(p("out.bin"));
    }
}

TEST_F(SblimageCli, EncryptedRunForcesMode1AndDecryptsToPlainRun) {
    ASSERT_EQ(run({"-g", p("key")}).status, kStatusOptions);
    AppLayout layout;
    layout.pins[0] = 2;  // IMG_NO_WAIT: an encrypted image carries IMG_NORMAL
    // A fixed version makes this run comparable with the plain run at the end of the test; with
    // version 0 each run would stamp its own time.
    layout.version = 0x00010002;
    const std::string in = app(layout);

    const ProcessResult enc = run({"-n2", "--encrypt=" + p("key"), in, p("enc.bin")});
    ASSERT_EQ(enc.status, 0) << enc.err;
    // The request for mode 2 is overridden with a warning, and the run still succeeds. The length
    // word 0x2800 checked below confirms that mode 1 was really used.
    EXPECT_EQ(enc.err, "WARNING: Encryption enabled forcing to -n1\r\n");
    EXPECT_NE(enc.out.find("Generating CRC32 for the entire file!\n"), std::string::npos);

    uint32_t k[4];
    keyFromFile(readFile(p("key")), k);
    const Bytes cipher = readFile(p("enc.bin"));
    // The encrypted file is as long as the padded plain image, so nothing such as a prefix or a
    // key is added to it.
    ASSERT_EQ(cipher.size(), 10240u);
    const Bytes plain = decryptBlocks(cipher, k);
    // Finding the marker again after decryption shows both that the key words are right and that
    // the header itself was encrypted.
    EXPECT_EQ(get32(plain, 0x100), 0xFEEDA5A5u);
    EXPECT_EQ(plain[0x104], 0);
    uint8_t x = 0;
    // The eight bytes from 0x104 to 0x10B must XOR to 0, the last one being the check byte. When
    // encryption changes the first byte from 2 to 0, the check byte has to change by the same bit,
    // or this sum would be 2.
    for (int i = 0; i < 8; ++i) {
        x ^= plain[0x104 + i];
    }
    EXPECT_EQ(x, 0);
    EXPECT_EQ(get32(plain, 0x10C), 0x2800u);
    // The CRC is verified on the decrypted bytes: it is computed over the image before encryption,
    // with the pin bytes already normalised.
    EXPECT_EQ(get32(plain, 0x110), crcSkipping(plain, 0x2800, 0x110));

    // A plain run differs only in the pin setup that encryption normalised.
    ASSERT_EQ(run({in, p("plain.bin")}).status, 0);
    Bytes ref = readFile(p("plain.bin"));
    EXPECT_EQ(ref[0x104], 2);
    // Three fields are blanked in both copies: the pin byte that was normalised, the check byte
    // that follows from it, and the CRC that covers them both. Whatever else differs is an error.
    Bytes a = plain, b = ref;
    for (Bytes* v : {&a, &b}) {
        (*v)[0x104] = 0;
        (*v)[0x10B] = 0;
        put32(*v, 0x110, 0);
    }
    EXPECT_EQ(a, b);
}

// The output may be the same file as the key or the input under another name. Symbolic and hard
// links are tried as well as equal names, so a comparison of path strings would not pass.
TEST_F(SblimageCli, OutputThatTheRunReadsIsLeftAlone) {
    Bytes key(512);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 29 + 3);
    }
    const Bytes application = makeApp({});
    // Fresh files and links for every case: a case that went wrong must not spoil the next.
    auto setUp = [&] {
        // The old names have to go first, because creating a link fails if its name already
        // exists. The hard links also need their targets, so the files are written before the
        // links are made.
        for (const char* n : {"key", "key.sym", "key.hard", "app.bin", "app.sym", "app.hard"}) {
            std::filesystem::remove(p(n));
        }
        writeFile(p("key"), key);
        writeFile(p("app.bin"), application);
        std::filesystem::create_symlink(p("key"), p("key.sym"));
        std::filesystem::create_hard_link(p("key"), p("key.hard"));
        std::filesystem::create_symlink(p("app.bin"), p("app.sym"));
        std::filesystem::create_hard_link(p("app.bin"), p("app.hard"));
    };
    const std::string isKey = " is the key file ";
    const std::string tail = ", not overwriting it\n";
    // The expected messages repeat both names as they were given on the command line, not the file
    // that a link leads to.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"-e", p("key"), p("app.bin"), p("key")},
         "ERROR: output file " + p("key") + isKey + p("key") + tail},
        {{"-e", p("key"), p("app.bin"), p("key.sym")},
         "ERROR: output file " + p("key.sym") + isKey + p("key") + tail},
        {{"-e", p("key"), p("app.bin"), p("key.hard")},
         "ERROR: output file " + p("key.hard") + isKey + p("key") + tail},
        {{"--encrypt=" + p("key.sym"), p("app.bin"), p("key")},
         "ERROR: output file " + p("key") + isKey + p("key.sym") + tail},
        {{"-e", p("key"), p("app.bin"), p("app.bin")},
         "ERROR: output file " + p("app.bin") + " is the input file" + tail},
        {{p("app.bin"), p("app.sym")},
         "ERROR: output file " + p("app.sym") + " is the input file" + tail},
        {{p("app.bin"), p("app.hard")},
         "ERROR: output file " + p("app.hard") + " is the input file" + tail},
    };
    for (const Case& c : cases) {
        // The last two arguments are the input and the output in each case, whatever options come
        // before them.
        SCOPED_TRACE(c.args[c.args.size() - 2] + " -> " + c.args.back());
        setUp();
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.err, c.err);
        // An exact match places the refusal after the input has been announced and before any CRC
        // work.
        EXPECT_EQ(r.out, kBanner + "\nOpening " + p("app.bin") + "\n");
        EXPECT_EQ(readFile(p("key")), key) << "key file untouched";
        EXPECT_EQ(readFile(p("app.bin")), application) << "input untouched";
        // is_symlink looks at the link itself, so this fails if the run replaced the link with a
        // regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(p("key.sym")));
        EXPECT_TRUE(std::filesystem::is_symlink(p("app.sym")));
    }
}

// Puts a file's mode back should a run have changed it, so that a failing check on a system
// file such as /dev/null does not leave the machine broken.
class ModeKeeper {
  public:
    explicit ModeKeeper(std::string path) : path_(std::move(path)) {
        // stat follows links, so the mode kept is that of the file a link leads to. If it fails,
        // known_ stays false and the destructor changes nothing.
        known_ = ::stat(path_.c_str(), &before_) == 0;
    }
    // Runs on each way out of the scope, including the early return of a failed ASSERT. The mode
    // is written back just when it differs, and the mask 07777 drops the file type bits, which
    // chmod does not take.
    ~ModeKeeper() {
        struct stat now {};
        if (known_ && ::stat(path_.c_str(), &now) == 0 && now.st_mode != before_.st_mode) {
            ::chmod(path_.c_str(), before_.st_mode & 07777);
        }
    }
    // A copy would restore the same file a second time, so copying is ruled out.
    ModeKeeper(const ModeKeeper&) = delete;
    ModeKeeper& operator=(const ModeKeeper&) = delete;
    bool known() const { return known_; }
    // Meaningful if known() is true; otherwise the structure is still all zero.
    mode_t mode() const { return before_.st_mode; }

  private:
    std::string path_;
    struct stat before_ {};
    bool known_ = false;
};

TEST_F(SblimageCli, GenerateKeyWritesOnlyRegularFiles) {
    ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0644), 0);
    // A listening-less socket file; nothing connects to it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = p("sock");
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero,
    // which is already there because addr was zero-initialised; the copy below does not write one.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    // bind creates the socket's name in the file system, and closing the descriptor does not
    // remove it, so the file remains for the loop below.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
    std::filesystem::create_symlink("/dev/null", p("null.sym"));
    std::filesystem::create_symlink(p("fifo"), p("fifo.sym"));

    struct Case {
        std::string path;    // given to -g
        std::string target;  // the file whose mode must not change
        const char* kind;
    } const cases[] = {
        {"/dev/null", "/dev/null", "a character device"},
        {p("null.sym"), "/dev/null", "a character device"},
        {p("fifo"), p("fifo"), "a fifo"},
        {p("fifo.sym"), p("fifo"), "a fifo"},
        {sockPath, sockPath, "a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Made anew in each round, so a changed mode is put back before the next case looks at the
        // same target.
        const ModeKeeper keeper(c.target);
        ASSERT_TRUE(keeper.known());
        // Writing to a fifo without a reader would block: 10 s turns that into a failure.
        const ProcessResult r = run({"-g", c.path}, 10000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, kStatusOptions);
        EXPECT_EQ(r.out, kBanner);
        // The message names the path as given, while the kind in brackets is that of the file it
        // leads to: null.sym is reported as a character device.
        EXPECT_EQ(r.err, "ERROR OPEN [" + c.path + "]: not a regular file (" + c.kind +
                             "), key files are only written to regular files\r\n");
        struct stat after {};
        ASSERT_EQ(::stat(c.target.c_str(), &after), 0);
        // A successful run gives key files mode 0600, so a tool that set the mode before checking
        // the file type would show up here.
        EXPECT_EQ(after.st_mode, keeper.mode()) << "mode changed";
        // exists() looks in the scratch directory, so the check is limited to paths that start
        // there. The refusal of the first key file must also keep the companion files from being
        // written.
        if (c.path.rfind(p(""), 0) == 0) {
            EXPECT_FALSE(exists(std::filesystem::path(c.path).filename().string() + "_dis_sec"));
        }
    }

    // A link to a regular file is still followed: the key lands in the file it names.
    writeFile(p("real.key"), {});
    std::filesystem::create_symlink(p("real.key"), p("key.sym"));
    ASSERT_EQ(run({"-g", p("key.sym")}).status, kStatusOptions);
    // The link must survive as a link: the key is written through it, not put in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(p("key.sym")));
    EXPECT_EQ(std::filesystem::file_size(p("real.key")), 512u);
    EXPECT_EQ(std::filesystem::status(p("real.key")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SblimageCli, InputThatIsNoImageIsNamed) {
    std::filesystem::create_directory(p("dir"));
    // Sparse files: their length costs no disk.
    for (const auto& [name, size] :
         {std::pair{"2g.bin", uint64_t{0x80000000}}, std::pair{"over.bin", uint64_t{0x7FFFFE01}}}) {
        writeFile(p(name), {});
        // resize_file needs an existing file, hence the empty one written first. The limit is
        // 0x7FFFFE00 = 2147483136, the largest multiple of 512 below 2^31. One byte more,
        // 0x7FFFFE01, would be padded to 0x80000000, which no longer fits a signed 32-bit integer.
        std::filesystem::resize_file(p(name), size);
    }
    struct Case {
        std::string in;
        std::string err;
    } const cases[] = {
        {p("dir"), "ERROR: input " + p("dir") + " is a directory, not an image file\n"},
        {p("2g.bin"), "ERROR: input file " + p("2g.bin") +
                          " is too large: 2147483648 bytes, an image can have at most "
                          "2147483136\n"},
        {p("over.bin"), "ERROR: input file " + p("over.bin") +
                            " is too large: 2147483137 bytes, an image can have at most "
                            "2147483136\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const ProcessResult r = run({c.in, p("out.bin")});
        EXPECT_EQ(r.status, 1);
        // stdout has the same line for a directory and for a file that is too large; the actual
        // reason is on stderr.
        EXPECT_EQ(r.out,
                  kBanner + "\nOpening " + c.in + "\nCouldn't allocate file buffer, exiting...\n");
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(exists("out.bin"));
        EXPECT_EQ(std::filesystem::file_size(p("out.bin")), 0u);
        std::filesystem::remove(p("out.bin"));
    }
}

TEST_F(SblimageCli, ImageLongerThanSlot1IsWarnedAbout) {
    // Slot 1 holds 0x6000 bytes (0x2000 to the end of flash); the boot loader checks no more.
    const std::string neverStarts =
        "WARNING: the image is 0x6200 bytes, more than the 0x6000 bytes from slot 1 (0x2000) to "
        "the end of flash: its CRC length is beyond what the boot loader checks there, so it can "
        "never start\n";
    const std::string doesNotFit =
        "WARNING: the image is 0x6200 bytes, more than the 0x6000 bytes from slot 1 (0x2000) to "
        "the end of flash: it does not fit there\n";
    writeFile(p("key"), Bytes(64, 0x5A));
    // The padded size decides: 0x6000 is a multiple of 512 and just fits, while 0x6001 becomes
    // 0x6200 and brings the warning. Modes 1 and 3 put the image length into the header, so the
    // boot loader would reject it. Mode 2 has the fixed length 0x114, so there the warning speaks
    // just of the space.
    struct Case {
        size_t size;
        std::vector<std::string> opts;
        std::string err;
    } const cases[] = {
        {0x6000, {}, ""},
        {0x6000, {"-n3"}, ""},
        {0x6001, {}, neverStarts},
        {0x6001, {"-n3"}, neverStarts},
        {0x6001, {"-e", p("key")}, neverStarts},
        {0x6000, {"-n2"}, ""},
        {0x6001, {"-n2"}, doesNotFit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.opts.empty() ? "" : " " + c.opts[0]));
        AppLayout layout;
        layout.size = c.size;
        layout.offsetWord = true;  // mode 3 finds its header at 0x100 too
        const std::string in = app(layout);
        std::vector<std::string> args = c.opts;
        args.push_back(in);
        args.push_back(p("out.bin"));
        const ProcessResult r = run(args);
        // The size problem is a warning: the run succeeds and the whole image is written.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << "stdout unchanged";
        EXPECT_NE(r.out.find("CRC value :"), std::string::npos);
        // Rounds up to whole blocks of 512: for 0x6001 = 24577, (24577 + 511) / 512 = 49, and 49 *
        // 512 = 25088 = 0x6200.
        EXPECT_EQ(std::filesystem::file_size(p("out.bin")), (c.size + 511) / 512 * 512);
    }
}

}  // namespace

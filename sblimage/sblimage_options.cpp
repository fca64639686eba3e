/*
 * Turns the command line into the options record that the rest of the run works from. Options take
 * effect in the order given, and -e and -f already open their files during parsing, so an
 * unreadable key file ends the run at that option. After the loop the remaining arguments become
 * the file names, and the CRC mode is settled last because it depends on what the options chose. A
 * result of -1 tells main to stop, which covers errors as well as -g, -v and -h, whose work is
 * then over.
 */
#include "sblimage_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "file_identity.h"
#include "key_files.h"
#include "sl_protocol.h"

namespace {

constexpr const char* kShortOptions = "g:e:n:f:vh";

// Long options return the letter of their short form, so one switch serves both. The zero entry
// ends the table.
const struct option kLongOptions[] = {
    {"generate-key", required_argument, nullptr, 'g'},
    {"crc", required_argument, nullptr, 'n'},
    {"version", no_argument, nullptr, 'v'},
    {"encrypt", required_argument, nullptr, 'e'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Serves as a printf format with one %s for the program name, so a literal percent sign added here
// must be doubled.
constexpr const char* kUsage =
    "Usage: %s [options] <input_file> <output_file>\r\n"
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

void reportOpenError(const char* path) {
    std::fprintf(stderr, "ERROR OPEN [%s]: %s\r\n", path, std::strerror(errno));
}

int parseCrcMode(const char* arg, IMG_CREATE_OPTS_T& opts) {
    // Exactly one digit is accepted: an empty argument fails the first comparison, and 12 fails
    // because its second character isn't the terminator.
    if (arg[0] >= '1' && arg[0] <= '3' && arg[1] == '\0') {
        opts.crcMode = arg[0] - '0';
        return 0;
    }
    return -1;
}

int readEncryptKey(const char* path, IMG_CREATE_OPTS_T& opts) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        reportOpenError(path);
        return -1;
    }
    const int words = readKeyFile(file.get(), opts);
    if (words != KEY_FILE_OK) {
        std::fprintf(stderr, "ERROR: Invalid Key in file [%s]! %d\r\n", path, words);
        return -1;
    }
    // Reached only with a full key in opts.keyWords, so a rejected key file never switches
    // encryption on.
    opts.doEncrypt = 1;
    opts.keyPath = path;
    // Taken from the open handle, so it identifies the file the key came from even if the name
    // later leads to another one.
    opts.keyId = identityOf(file.get());
    return 0;
}

// -f: a file of exactly one block is a key file (the factory image then carries its share block
// and is stamped in mode 1), any other length is the application itself.
int readFactoryFile(const char* path, IMG_CREATE_OPTS_T& opts) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file) {
        reportOpenError(path);
        return -1;
    }
    long length = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        length = std::ftell(file.get());
    }
    opts.factoryPath = path;
    // The length alone decides; the content isn't examined here.
    if (length == static_cast<long>(SL_FLASH_BLOCK_SZ)) {
        opts.factoryKind = FACTORY_WITH_KEY;
        opts.crcMode = CRC_MODE_IMAGE_LENGTH;
    } else {
        opts.factoryKind = FACTORY_WITHOUT_KEY;
    }
    return 0;
}

}  // namespace

void printBanner() {
    std::printf("QVT6x Secondary Boot Loader Image Creator Utility v%d.%d\r\n",
                SBLIMAGE_VERSION_MAJOR, SBLIMAGE_VERSION_MINOR);
}

void printUsage(const char* programName) {
    std::fprintf(stderr, kUsage, programName);
}

void printVersion() {
    std::fprintf(stderr, "Version: %d.%d (built on Sep 16 2015 14:17:48)\r\n",
                 SBLIMAGE_VERSION_MAJOR, SBLIMAGE_VERSION_MINOR);
}

int parseOptions(int argc, char** argv, IMG_CREATE_OPTS_T& opts) {
    // Drops the results of an earlier call, including open files, which their FilePtr closes.
    opts = IMG_CREATE_OPTS_T{};
    const char* prog = argc > 0 ? argv[0] : "sblimage";
    optind = 0;  // full re-initialisation of the parser (GNU), so a second call starts afresh
    opterr = 1;  // the parser prints its own diagnostic for a rejected option

    for (;;) {
        const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'n':
                if (parseCrcMode(optarg, opts) != 0) {
                    std::fprintf(stderr, "ERROR: Invalid option for -n\r\n");
                    printUsage(prog);
                    return -1;
                }
                break;
            case 'e':
                if (readEncryptKey(optarg, opts) != 0) {
                    return -1;
                }
                break;
            case 'g':
                // Success and failure both end the run with -1; a failure has already been printed
                // by then.
                generateKeyFiles(optarg, opts);
                return -1;
            case 'v':
                printVersion();
                return -1;
            case 'f':
                if (readFactoryFile(optarg, opts) != 0) {
                    return -1;
                }
                break;
            // getopt_long returns a question mark for an unknown option or a missing argument,
            // which lands in default after the parser's own message.
            case 'h':
            default:
                printUsage(prog);
                return -1;
        }
    }

    // A factory image without key takes its application from -f: one output name is enough,
    // and a second name is ignored.
    const int names = argc - optind;
    const bool appFromF = opts.factoryKind == FACTORY_WITHOUT_KEY;
    // GNU getopt_long by default moves the names behind the options, so argc - optind counts them:
    // for "sblimage -n2 in out" that is 4 - 2 = 2.
    if (appFromF ? (names < 1 || names > 2) : names != 2) {
        std::fprintf(stderr, "ERROR: Input and output file names must be provided\r\n");
        printUsage(prog);
        return -1;
    }
    // Here the -f file is the input, so the first name is already the output. Otherwise the names
    // are input, then output.
    if (appFromF) {
        opts.inPath = opts.factoryPath;
        opts.outPath = argv[optind];
    } else {
        opts.inPath = argv[optind];
        opts.outPath = argv[optind + 1];
    }

    // The default has to be set before the encryption test, where a mode still at 0 would count as
    // a different one and print the warning.
    if (opts.crcMode == 0) {
        opts.crcMode = CRC_MODE_IMAGE_LENGTH;
    }
    // Tested after the loop, so -e with -n3 ends in mode 1 whichever of the two came first.
    if (opts.doEncrypt && opts.crcMode != CRC_MODE_IMAGE_LENGTH) {
        std::fprintf(stderr, "WARNING: Encryption enabled forcing to -n1\r\n");
        opts.crcMode = CRC_MODE_IMAGE_LENGTH;
    }
    return 0;
}

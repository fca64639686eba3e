// Time of stamping (and stamping plus encrypting) a 512 KB image, against a plain copy of the
// same file, two ways: in this process through sblimage's file path (best of a few runs, with
// MB/s), and as whole processes, the built sblimage against cp, many runs alternating between
// the two, with the median of the per-pair ratios. Prints the figures; no pass/fail.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "img_create_opts.h"
#include "process_timing.h"
#include "stamp_image.h"

namespace {

constexpr size_t kImageBytes = 512 * 1024;
constexpr int kRounds = 20;
// Pairs of whole-process runs; each pair runs both programs, the first one alternating.
constexpr int kProcessPairs = 51;

// Scratch directory of this run; main sets it before the first call to path().
std::string g_dir;

std::string path(const char* name) {
    return g_dir + "/" + name;
}

// Fills the image with a fixed pattern, so every run of the bench works on the same input.
void writeSampleImage() {
    std::vector<uint8_t> img(kImageBytes);
    for (size_t i = 0; i < img.size(); ++i) {
        // i * 31 alone repeats every 256 bytes; the shifted term adds one per 512-byte block, so
        // byte 0 is 0 while byte 512 is 1 (15872 + 1, cut to eight bits).
        img[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    const uint8_t hdr[24] = {0xA5, 0xA5, 0xED, 0xFE, 0x00, 0x04,
                             0x0E, 0x0D, 0x0C, 0x0E, 0x23, 0x26};
    // Overwrites bytes 0x100 to 0x117 of the pattern; the twelve header bytes not listed above are
    // zero.
    std::copy(hdr, hdr + sizeof hdr, img.begin() + 0x100);
    FilePtr f(std::fopen(path("app.bin").c_str(), "wb"));
    std::fwrite(img.data(), 1, img.size(), f.get());
}

// The baseline opens its files and allocates its buffer inside the timed call, just as stampOnce
// opens its own files there, so both figures include the opening.
void copyOnce() {
    FilePtr in(std::fopen(path("app.bin").c_str(), "rb"));
    FilePtr out(std::fopen(path("copy.bin").c_str(), "w+b"));
    std::vector<uint8_t> buf(kImageBytes);
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    std::fwrite(buf.data(), 1, n, out.get());
}

// Builds fresh options and reopens both files on every call; mode w+b empties out.bin, so no round
// starts with the output of the one before.
void stampOnce(bool encrypt) {
    IMG_CREATE_OPTS_T opts;
    opts.crcMode = CRC_MODE_IMAGE_LENGTH;
    opts.inPath = "app.bin";
    opts.outPath = "out.bin";
    opts.inFile.reset(std::fopen(path("app.bin").c_str(), "rb"));
    opts.outFile.reset(std::fopen(path("out.bin").c_str(), "w+b"));
    if (encrypt) {
        opts.doEncrypt = 1;
        const uint32_t key[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
        std::copy(key, key + 4, opts.keyWords);
    }
    if (stampImageFile(opts) != 0) {
        // Goes to stderr because stdout points at /dev/null while the rounds run.
        std::fprintf(stderr, "stamping failed\n");
        std::exit(1);
    }
}

template <typename F>
double bestMs(F&& f) {
    // Keeps the smallest time, since interruptions and cold caches can only lengthen a round. The
    // starting value is far above any real time, so the first round replaces it.
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/sblimage-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;
    writeSampleImage();

    // The stamping report goes to stdout; keep it out of the figures.
    std::fflush(stdout);
    // Keeps a second descriptor for the real stdout, so that descriptor 1 can be pointed at
    // /dev/null and restored later.
    const int savedOut = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    const double copyMs = bestMs(copyOnce);
    const double stampMs = bestMs([] { stampOnce(false); });
    const double encMs = bestMs([] { stampOnce(true); });
    // Must come before descriptor 1 is restored: report text still in stdio's buffer would
    // otherwise come out among the figures.
    std::fflush(stdout);
    ::dup2(savedOut, 1);
    ::close(devNull);
    ::close(savedOut);

    const double mb = kImageBytes / 1e6;
    std::printf(
        "512 KB image in this process (sblimage's file path), best of %d runs "
        "(MB = 10^6 bytes)\n",
        kRounds);
    // Megabytes over milliseconds, times 1000, gives MB/s: 0.524288 MB in 0.5 ms is about 1048.6
    // MB/s.
    std::printf("  plain copy          %8.3f ms  %7.1f MB/s\n", copyMs, mb / copyMs * 1e3);
    std::printf("  stamp               %8.3f ms  %7.1f MB/s  (%.1f x copy)\n", stampMs,
                mb / stampMs * 1e3, stampMs / copyMs);
    std::printf("  stamp + encrypt     %8.3f ms  %7.1f MB/s  (%.1f x copy)\n", encMs,
                mb / encMs * 1e3, encMs / copyMs);

    // Whole processes: what a user waits for, start-up and exit included.
    std::vector<double> stampRuns, copyRuns, ratios;
    const std::vector<std::string> stampCmd = {QVT_SBLIMAGE_BIN, path("app.bin"), path("out.bin")};
    const std::vector<std::string> copyCmd = {"cp", path("app.bin"), path("copy.bin")};
    for (int i = 0; i < kProcessPairs; ++i) {
        double st = 0;
        double cp = 0;
        // Even pairs run sblimage first and odd pairs cp first, so neither program always gains
        // from files the other has just brought into the cache. Of the 51 pairs, 26 start with
        // sblimage.
        if (i % 2 == 0) {
            st = bench::runMs(stampCmd);
            cp = bench::runMs(copyCmd);
        } else {
            cp = bench::runMs(copyCmd);
            st = bench::runMs(stampCmd);
        }
        // runMs reports failure as a negative time. The copy time must also be above zero because
        // it is the divisor of the ratio.
        if (st < 0 || cp <= 0) {
            std::fprintf(stderr, "bench_sblimage: a run of %s failed\n",
                         st < 0 ? QVT_SBLIMAGE_BIN : "cp");
            break;
        }
        stampRuns.push_back(st);
        copyRuns.push_back(cp);
        // Each ratio compares two neighbouring runs, so slow drift in machine load largely cancels
        // out. Its median can differ from the ratio of the medians: pairs 2/1, 6/4 and 5/5 give
        // 1.5, while the medians 5 and 4 give 1.25.
        ratios.push_back(st / cp);
    }
    // A failed run ends the loop early and leaves fewer ratios; the medians are then not printed
    // and the exit status is 1, though the in-process figures are already out.
    const bool processRunsOk = static_cast<int>(ratios.size()) == kProcessPairs;
    if (processRunsOk) {
        std::printf(
            "\n512 KB image as whole processes (%s in out vs cp in out), %d alternating "
            "pairs, medians\n",
            QVT_SBLIMAGE_BIN, kProcessPairs);
        std::printf("  cp                  %8.3f ms\n", bench::median(copyRuns));
        std::printf("  sblimage (stamp)    %8.3f ms\n", bench::median(stampRuns));
        std::printf(
            "  ratio sblimage / cp %8.2f (median of the per-pair ratios; lowest %.2f, "
            "highest %.2f)\n",
            bench::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()));
        std::printf(
            "  goal: none stated for sblimage's speed (neither this bench nor the README "
            "sets one); figures only\n");
    }

    // rmdir removes only an empty directory, so the files have to go first.
    for (const char* n : {"app.bin", "copy.bin", "out.bin"}) {
        ::unlink(path(n).c_str());
    }
    ::rmdir(g_dir.c_str());
    return processRunsOk ? 0 : 1;
}

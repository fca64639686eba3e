// Time of stamping (and stamping plus encrypting) a 512 KB image through sblimage's file path,
// against a plain copy of the same file. Prints the figures; no pass/fail.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "img_create_opts.h"
#include "stamp_image.h"

namespace {

constexpr size_t kImageBytes = 512 * 1024;
constexpr int kRounds = 20;

std::string g_dir;

std::string path(const char* name) {
    return g_dir + "/" + name;
}

void writeSampleImage() {
    std::vector<uint8_t> img(kImageBytes);
    for (size_t i = 0; i < img.size(); ++i) {
        img[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    const uint8_t hdr[24] = {0xA5, 0xA5, 0xED, 0xFE, 0x00, 0x04,
                             0x0E, 0x0D, 0x0C, 0x0E, 0x23, 0x26};
    std::copy(hdr, hdr + sizeof hdr, img.begin() + 0x100);
    FilePtr f(std::fopen(path("app.bin").c_str(), "wb"));
    std::fwrite(img.data(), 1, img.size(), f.get());
}

void copyOnce() {
    FilePtr in(std::fopen(path("app.bin").c_str(), "rb"));
    FilePtr out(std::fopen(path("copy.bin").c_str(), "w+b"));
    std::vector<uint8_t> buf(kImageBytes);
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    std::fwrite(buf.data(), 1, n, out.get());
}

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
        std::fprintf(stderr, "stamping failed\n");
        std::exit(1);
    }
}

template <typename F>
double bestMs(F&& f) {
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
    char tmpl[] = "/tmp/sblimage-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = tmpl;
    writeSampleImage();

    // The stamping report goes to stdout; keep it out of the figures.
    std::fflush(stdout);
    const int savedOut = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    const double copyMs = bestMs(copyOnce);
    const double stampMs = bestMs([] { stampOnce(false); });
    const double encMs = bestMs([] { stampOnce(true); });
    std::fflush(stdout);
    ::dup2(savedOut, 1);
    ::close(devNull);
    ::close(savedOut);

    std::printf("512 KB image, best of %d runs\n", kRounds);
    std::printf("  plain copy          %8.3f ms\n", copyMs);
    std::printf("  stamp               %8.3f ms  (%.1f x copy)\n", stampMs, stampMs / copyMs);
    std::printf("  stamp + encrypt     %8.3f ms  (%.1f x copy)\n", encMs, encMs / copyMs);

    for (const char* n : {"app.bin", "copy.bin", "out.bin"}) {
        ::unlink(path(n).c_str());
    }
    ::rmdir(g_dir.c_str());
    return 0;
}

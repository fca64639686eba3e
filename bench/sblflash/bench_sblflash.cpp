// Figures of the updater (build/bin/sblflash) against the real boot loader on virtual boards:
//   1. a full slot 1 update (24 blocks) over SPI and over I2C: kB/s in virtual and in wall time,
//      bus transfers per block, against the bus + flash limit (WRITE_BLOCK's request and
//      response bytes at the bit rate used, a block programmed, half a sector erased; goal: at
//      least 0.9 of it),
//   2. the update cut by a power loss at the halfway flash operation, then the same command
//      again: blocks it wrote against the blocks still missing (goal: at most one more), bytes
//      sent and time,
//   3. eight boards in one command against one board, in wall time.
// Figure 1 sets beside sblflash's figures those of hostemu's firmware menu uploading the same image
// on a fresh board of the same kind, and checks that both leave the same slot 1.
// Traffic is taken from the board's own counters, not from the updater's report. Virtual time is
// the board's clock from just before the command starts to just after it ends, so it includes the
// updater's start-up and its waits as the board sees them. Prints figures; it never fails on a
// goal, only when a run does not do its job.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_files.h"
#include "child_run.h"
#include "sl_protocol.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"
#include "vboard/wire.h"

namespace {

using sblflash_bench::ChildJob;
using sblflash_bench::ChildRun;
using sblflash_bench::runChild;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSlotBytes = SL_BOOTAPP_ADDR2 - SL_BOOTAPP_ADDR1;  // 12 KB, 24 blocks
constexpr uint32_t kBlocks = kSlotBytes / SL_FLASH_BLOCK_SZ;
constexpr uint32_t kEraseUs = 4000;  // the board's flash timing, given explicitly
constexpr uint32_t kProgramUs = 1000;
constexpr int kRunTimeoutMs = 180'000;

struct BusSetup {
    const char* name;  // sblflash --bus value
    const char* loader;
    const char* app;
    bool i2c;
};

const BusSetup kBuses[] = {
    {"spi", "sbl.bin", "sblapp_spi.bin", false},
    {"i2c", "sbl_i2c.bin", "sblapp_i2c.bin", true},
};

std::string sblflashPath() {
    return std::string(QVT_BENCH_BIN_DIR) + "/sblflash";
}

std::string hostemuPath() {
    return std::string(QVT_BENCH_BIN_DIR) + "/hostemu";
}

// Runs the updater with its output in `dir`.
ChildRun runSblflash(const std::vector<std::string>& args, const std::string& dir) {
    ChildJob job;
    job.program = sblflashPath();
    job.args = args;
    job.dir = dir;
    job.name = "sblflash";
    job.timeoutMs = kRunTimeoutMs;
    return runChild(job);
}

// A full slot 1 image for the bus: the example application, then bytes that are not erased
// flash (so every block is really programmed), stamped by sblimage.
Bytes makeImage(const BusSetup& bus, const qvt_board::TempDir& dir, std::string& path) {
    Bytes raw = qvt_board::readFile(qvt_board::firmwarePath(bus.app));
    const size_t code = raw.size();
    raw.resize(kSlotBytes);
    uint32_t x = 12345;
    for (size_t i = code; i < raw.size(); ++i) {
        x = x * 1103515245u + 12345u;
        raw[i] = static_cast<uint8_t>(x >> 16);
    }
    const std::string rawPath = dir.file(std::string("raw_") + bus.name + ".bin");
    path = dir.file(std::string("app_") + bus.name + ".bin");
    qvt_board::writeFile(rawPath, raw);
    qvt_board::stamp(rawPath, path);
    return qvt_board::readFile(path);
}

std::vector<std::string> boardArgs(const BusSetup& bus) {
    std::vector<std::string> a = {"--flash", qvt_board::firmwarePath(bus.loader), "--erase-us",
                                  std::to_string(kEraseUs), "--program-us",
                                  std::to_string(kProgramUs),
                                  // The limit below counts bus and flash time only: no bridge
                                  // latency, and a clock that does not run while the updater
                                  // thinks, so the virtual figures are the updater's own.
                                  "--bridge-latency-us", "0", "--lockstep"};
    if (bus.i2c) {
        a.insert(a.end(), {"--irq", "P0_15"});
    }
    return a;
}

struct FlashOp {
    uint8_t kind;  // 0 erase sectors, 1 erase pages, 2 program
    uint32_t addr;
    uint32_t bytes;
};

std::vector<FlashOp> flashLog(vboard::BoardClient& c) {
    std::vector<FlashOp> ops;
    for (;;) {
        std::vector<uint8_t> reply;
        const auto st =
            c.call(vboard::wire::Op::FlashLog,
                   vboard::wire::Writer().u32(static_cast<uint32_t>(ops.size())).take(), reply);
        if (st != vboard::wire::Status::Ok) {
            throw std::runtime_error("FlashLog refused");
        }
        vboard::wire::Reader in(reply);
        for (uint32_t n = in.u32(); n > 0; --n) {
            FlashOp op;
            op.kind = in.u8();
            op.addr = in.u32();
            op.bytes = in.u32();
            in.u64();
            in.u8();
            ops.push_back(op);
        }
        if (in.u8() == 0) {
            return ops;
        }
    }
}

// Blocks of slot 1 programmed by the flash operations from index `from` on.
uint32_t blocksProgrammed(const std::vector<FlashOp>& ops, size_t from) {
    uint32_t n = 0;
    for (size_t i = from; i < ops.size(); ++i) {
        if (ops[i].kind == 2 && ops[i].addr >= SL_BOOTAPP_ADDR1 && ops[i].addr < SL_BOOTAPP_ADDR2) {
            n += (ops[i].bytes + SL_FLASH_BLOCK_SZ - 1) / SL_FLASH_BLOCK_SZ;
        }
    }
    return n;
}

uint32_t blocksDiffering(const Bytes& slot, const Bytes& image) {
    uint32_t n = 0;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        const size_t at = b * SL_FLASH_BLOCK_SZ;
        if (!std::equal(slot.begin() + at, slot.begin() + at + SL_FLASH_BLOCK_SZ,
                        image.begin() + at)) {
            ++n;
        }
    }
    return n;
}

struct Traffic {
    uint64_t transfers = 0;
    uint64_t bytes = 0;
    uint64_t rateHz = 0;
    uint64_t requests = 0;  // every bridge request: transfers, GPIO reads of the IRQ line, ...
};

Traffic traffic(vboard::BoardClient& c, bool i2c) {
    auto k = c.counters();
    if (i2c) {
        return {k["bridgeI2cTransactions"], k["bridgeI2cBytes"], k["bridgeI2cRateHz"],
                k["bridgeRequests"]};
    }
    return {k["bridgeSpiTransfers"], k["bridgeSpiBytes"], k["bridgeSpiRateHz"],
            k["bridgeRequests"]};
}

// The least time a block can take: the WRITE_BLOCK request and its response on the bus (I2C: 9
// bit times per byte, plus the address byte of each transaction), its program call and half of
// its sector's erase. The response is the status form: the header and the status word, which
// the boot loader sends on success too (length 4, status 0).
double blockLimitS(bool i2c, double rateHz) {
    const double request = sizeof(CmdRWBlockParam_t);
    const double response = sizeof(CmdResponse_t) + SH_RESP_ERROR_CODE_SZ;
    const double busS =
        i2c ? ((request + 1) + (response + 1)) * 9 / rateHz : (request + response) * 8 / rateHz;
    return busS + kProgramUs * 1e-6 + kEraseUs * 1e-6 / 2;
}

std::string verdict(bool met) {
    return met ? "met" : "missed";
}

struct Session {
    std::unique_ptr<vboard::BoardProcess> board;
    std::unique_ptr<vboard::BoardClient> client;
};

Session startBoard(const BusSetup& bus) {
    Session s;
    s.board = std::make_unique<vboard::BoardProcess>(qvt_board::vboardPath(), boardArgs(bus));
    s.client = std::make_unique<vboard::BoardClient>(s.board->socketPath());
    return s;
}

std::vector<std::string> writeArgs(const BusSetup& bus, const std::string& image,
                                   const std::string& socket) {
    return {"write", image, "--bus", bus.name, "--socket", socket, "--quiet"};
}

void requireImage(vboard::BoardClient& c, const Bytes& image, const std::string& what) {
    if (c.flashRead(SL_BOOTAPP_ADDR1, kSlotBytes) != image) {
        throw std::runtime_error(what + ": slot 1 does not hold the image afterwards");
    }
}

void requireOk(const ChildRun& r, const std::string& what) {
    if (r.status != 0) {
        throw std::runtime_error(what + ": sblflash exit status " + std::to_string(r.status) +
                                 ": " + r.err);
    }
}

// The board's clock and counters at one moment; board control takes no virtual time.
struct Snapshot {
    Traffic traffic;
    uint64_t cycle;
    uint32_t cpuHz;
};

Snapshot snapshot(vboard::BoardClient& c, bool i2c) {
    const auto st = c.status();
    return {traffic(c, i2c), st.cycle, st.cpuHz};
}

// What one full-slot upload cost, as the board counted it between two snapshots.
struct Upload {
    double virtS;
    double wallS;
    uint64_t transfers;
    uint64_t bytes;
    uint64_t requests;
    uint64_t rateHz;
};

Upload between(const Snapshot& a, const Snapshot& b, double wallS) {
    return {static_cast<double>(b.cycle - a.cycle) / b.cpuHz, wallS,
            b.traffic.transfers - a.traffic.transfers,        b.traffic.bytes - a.traffic.bytes,
            b.traffic.requests - a.traffic.requests,          b.traffic.rateHz};
}

// Both tools start from the same flash: a fresh board holding the boot loader only.
void requireErased(vboard::BoardClient& c, const std::string& what) {
    const Bytes slot = c.flashRead(SL_BOOTAPP_ADDR1, kSlotBytes);
    if (std::any_of(slot.begin(), slot.end(), [](uint8_t b) { return b != 0xFF; })) {
        throw std::runtime_error(what + ": slot 1 of the fresh board is not erased");
    }
}

Upload sblflashUpload(const BusSetup& bus, const Bytes& image, const std::string& path,
                      const qvt_board::TempDir& dir) {
    const std::string what = std::string(bus.name) + " full slot";
    Session s = startBoard(bus);
    auto& c = *s.client;
    requireErased(c, what);
    const Snapshot a = snapshot(c, bus.i2c);
    const ChildRun r = runSblflash(writeArgs(bus, path, s.board->socketPath()), dir.path());
    const Snapshot b = snapshot(c, bus.i2c);
    requireOk(r, what);
    requireImage(c, image, what);
    return between(a, b, r.wallS);
}

// hostemu's console, typed ahead on its standard input: the bus ("1" SPI, "0" I2C), the
// firmware menu at the application's address, the menu keys, and "x" out of both menus.
std::string hostemuInput(const BusSetup& bus, const std::string& keys) {
    return std::string(bus.i2c ? "0" : "1") + "\nu\n" + std::to_string(SL_BOOTAPP_ADDR1) + "\n" +
           keys + "x\nx\n";
}

ChildRun runHostemu(const std::string& work, const std::string& name, const std::string& input,
                    const std::string& socket) {
    const std::string inPath = work + "/" + name + ".in";
    qvt_board::writeFile(inPath, Bytes(input.begin(), input.end()));
    ChildJob job;
    job.program = hostemuPath();
    job.dir = work;
    job.name = name;
    job.stdinPath = inPath;
    job.env = {{"QVTBRIDGE_SOCKET", socket}};
    job.timeoutMs = kRunTimeoutMs;
    return runChild(job);
}

std::string tail(const std::string& text) {
    constexpr size_t kTail = 2000;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

// The same image uploaded with hostemu's firmware menu ('1', by blocks) on a fresh board started
// like sblflash's. Nothing comes before the upload session, so both tools meet the boot loader in
// the same state and the figures cover hostemu's start-up as sblflash's cover its own. `slot`
// receives slot 1 afterwards.
Upload hostemuUpload(const BusSetup& bus, const std::string& path, const qvt_board::TempDir& dir,
                     Bytes& slot) {
    const std::string what = std::string(bus.name) + " hostemu upload";
    // hostemu opens the file it is given by name in its working directory.
    const std::string work = dir.file(std::string("hostemu_") + bus.name);
    if (mkdir(work.c_str(), 0755) != 0) {
        throw std::runtime_error(what + ": cannot create " + work);
    }
    qvt_board::writeFile(work + "/app.bin", qvt_board::readFile(path));
    Session s = startBoard(bus);
    auto& c = *s.client;
    requireErased(c, what);
    const Snapshot a = snapshot(c, bus.i2c);
    const ChildRun r =
        runHostemu(work, "upload", hostemuInput(bus, "1\napp.bin\n"), s.board->socketPath());
    const Snapshot b = snapshot(c, bus.i2c);
    // A failed block write prints "Error!!" before its "done!".
    if (r.status != 0 || r.out.find("done!") == std::string::npos ||
        r.out.find("Error!!") != std::string::npos) {
        throw std::runtime_error(what + ": the upload did not finish (exit status " +
                                 std::to_string(r.status) + ") " + r.err + "\nits stdout ends:\n" +
                                 tail(r.out));
    }
    slot = c.flashRead(SL_BOOTAPP_ADDR1, kSlotBytes);
    return between(a, b, r.wallS);
}

void printSideBySide(const char* tool, const Upload& u, double limitS) {
    const double kB = kSlotBytes / 1024.0;
    std::printf("    %-16s %9.1f %9.1f %10.2f %10.2f %10.2f %9.2f\n", tool, kB / u.virtS,
                kB / u.wallS, static_cast<double>(u.transfers) / kBlocks,
                static_cast<double>(u.requests) / kBlocks,
                static_cast<double>(u.bytes) / kSlotBytes, limitS / u.virtS);
}

// Figure 1, sblflash beside hostemu; returns sblflash's wall time for figure 3.
double fullSlot(const BusSetup& bus, const qvt_board::TempDir& dir) {
    std::string path;
    const Bytes image = makeImage(bus, dir, path);
    const Upload f = sblflashUpload(bus, image, path, dir);
    Bytes hostemuSlot;
    const Upload h = hostemuUpload(bus, path, dir, hostemuSlot);
    if (const uint32_t n = blocksDiffering(hostemuSlot, image); n != 0) {
        throw std::runtime_error(std::string(bus.name) + ": slot 1 after hostemu differs from " +
                                 "slot 1 after sblflash in " + std::to_string(n) + " blocks");
    }
    const double limitS = kBlocks * blockLimitS(bus.i2c, static_cast<double>(f.rateHz));
    const double kB = kSlotBytes / 1024.0;
    const double share = limitS / f.virtS;
    std::printf("%s: full slot 1 (%u bytes, %u blocks) at %llu Hz\n", bus.name, kSlotBytes, kBlocks,
                static_cast<unsigned long long>(f.rateHz));
    std::printf("  %.1f kB/s virtual (%.1f ms), %.1f kB/s wall (%.1f ms)\n", kB / f.virtS,
                f.virtS * 1e3, kB / f.wallS, f.wallS * 1e3);
    std::printf(
        "  %.2f bus transfers per block (a request and the read of its response are "
        "two), %llu bytes on the bus (%.2f per image byte)\n",
        static_cast<double>(f.transfers) / kBlocks, static_cast<unsigned long long>(f.bytes),
        static_cast<double>(f.bytes) / kSlotBytes);
    std::printf("  bus + flash limit %.1f kB/s (%.1f ms): %.2f of it (goal >= 0.90: %s)\n",
                kB / limitS, limitS * 1e3, share, verdict(share >= 0.9).c_str());
    std::printf(
        "  beside hostemu, the same image, each on a fresh board (slot 1 erased), slot 1 "
        "identical after both:\n");
    if (h.rateHz != f.rateHz) {
        std::printf("  (hostemu's bus ran at %llu Hz; its share is of the limit above)\n",
                    static_cast<unsigned long long>(h.rateHz));
    }
    std::printf("    %-16s %9s %9s %10s %10s %10s %9s\n", "", "kB/s virt", "kB/s wall", "xfers/blk",
                "reqs/blk", "bytes/byte", "of limit");
    printSideBySide("sblflash write", f, limitS);
    printSideBySide("hostemu menu 1", h, limitS);
    return f.wallS;
}

// Figure 2.
void resumed(const BusSetup& bus, const qvt_board::TempDir& dir) {
    std::string path;
    const Bytes image = makeImage(bus, dir, path);
    Session s = startBoard(bus);
    auto& c = *s.client;
    // Each sector of the slot: one erase and two block programs.
    const uint32_t totalOps = kBlocks / 2 * 3;
    const uint32_t cutAfter = totalOps / 2;
    c.powerCutAfterFlashOps(cutAfter);
    auto args = writeArgs(bus, path, s.board->socketPath());
    // The board is gone after the cut: a short time-out lets the first run give up quickly.
    auto cutArgs = args;
    cutArgs.insert(cutArgs.end(), {"--timeout", "300", "--retries", "1"});
    const ChildRun cut = runSblflash(cutArgs, dir.path());
    if (cut.status == 0) {
        throw std::runtime_error(std::string(bus.name) + " resume: the cut run reported success");
    }
    c.clearPowerFault();
    c.powerOn();
    const uint32_t missing = blocksDiffering(c.flashRead(SL_BOOTAPP_ADDR1, kSlotBytes), image);
    const size_t opsBefore = flashLog(c).size();
    const Traffic t0 = traffic(c, bus.i2c);
    const auto st0 = c.status();
    const ChildRun r = runSblflash(args, dir.path());
    const auto st1 = c.status();
    const Traffic t1 = traffic(c, bus.i2c);
    requireOk(r, std::string(bus.name) + " resumed update");
    requireImage(c, image, std::string(bus.name) + " resumed update");
    const uint32_t written = blocksProgrammed(flashLog(c), opsBefore);
    std::printf(
        "%s: power cut after flash operation %u of %u (exit status %d), %u of %u blocks "
        "left to write\n",
        bus.name, cutAfter, totalOps, cut.status, missing, kBlocks);
    std::printf(
        "  resumed run: %u blocks written (goal <= %u: %s), %llu bytes on the bus, "
        "%.1f ms virtual, %.1f ms wall\n",
        written, missing + 1, verdict(written <= missing + 1).c_str(),
        static_cast<unsigned long long>(t1.bytes - t0.bytes),
        static_cast<double>(st1.cycle - st0.cycle) / st1.cpuHz * 1e3, r.wallS * 1e3);
}

// Figure 3.
void parallel(const BusSetup& bus, const qvt_board::TempDir& dir, double oneBoardWallS) {
    constexpr int kBoards = 8;
    std::string path;
    const Bytes image = makeImage(bus, dir, path);
    std::vector<Session> boards;
    std::vector<std::string> args = {"write", path, "--bus", bus.name, "--quiet"};
    for (int i = 0; i < kBoards; ++i) {
        boards.push_back(startBoard(bus));
        args.insert(args.end(), {"--socket", boards.back().board->socketPath()});
    }
    const ChildRun r = runSblflash(args, dir.path());
    requireOk(r, std::string(bus.name) + " 8 boards");
    for (auto& b : boards) {
        requireImage(*b.client, image, std::string(bus.name) + " 8 boards");
    }
    std::printf(
        "%s: %d boards in one command: %.1f ms wall, one board %.1f ms (%.1fx its time, "
        "%.1f boards' worth per one-board time)\n",
        bus.name, kBoards, r.wallS * 1e3, oneBoardWallS * 1e3, r.wallS / oneBoardWallS,
        kBoards * oneBoardWallS / r.wallS);
}

}  // namespace

int main() {
    for (const std::string& program : {sblflashPath(), hostemuPath()}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "not built (expected at %s)\n", program.c_str());
            return 1;
        }
    }
    try {
        qvt_board::TempDir dir;
        std::map<std::string, double> wall;
        for (const BusSetup& bus : kBuses) {
            wall[bus.name] = fullSlot(bus, dir);
        }
        for (const BusSetup& bus : kBuses) {
            resumed(bus, dir);
        }
        parallel(kBuses[0], dir, wall[kBuses[0].name]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sblflash: %s\n", e.what());
        return 1;
    }
    return 0;
}

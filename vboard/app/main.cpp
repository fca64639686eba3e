// vboard: runs a flash image on the chip model under the emulated CPU and serves the bridge's
// wires on a Unix socket until SIGINT/SIGTERM or a Stop request.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "board.h"
#include "gdb_board_target.h"
#include "gdb_server.h"
#include "vboard_options.h"
#include "sensorhub/sensor_hub.h"
#include "vboard/socket_server.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::error_code ec;
    // On Linux a directory can be opened as an ifstream, so without this test it would get past
    // the open below. The error_code form returns false for a missing path, which leaves that case
    // to the open and its errno text.
    if (std::filesystem::is_directory(path, ec)) {
        throw std::runtime_error("cannot read " + path + ": it is a directory, not an image file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

// The persistent flash is written at exit through a temporary file beside it: find out now
// whether that can be done, rather than lose the session's flash at the end.
void checkWritable(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw std::runtime_error("cannot use " + path + " as persistent flash: it is a directory");
    }
    // The probe uses the same temporary name as writeFileAtomically() and never opens path itself,
    // so truncating here costs no saved contents.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write persistent flash " + path + ": " +
                                     std::strerror(errno));
        }
    }
    // The block above has closed the file by now. A failed removal only sets ec and is ignored.
    std::filesystem::remove(tmp, ec);
}

// The file at path changes only at the final rename, so a run that ends partway through the
// writing leaves the earlier contents in place.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + tmp);
        }
    }
    // The temporary file is in the same directory, so the rename normally stays on one filesystem
    // and replaces an existing file in one step; it throws on failure.
    std::filesystem::rename(tmp, path);
}

// Opens the outputs, reads the images, then starts the board, the debugger's server and the
// bridge's server in that order and blocks until a stop is requested. Failures leave as
// exceptions, which main() turns into exit status 1. The streams are declared before the board
// because cfg holds raw pointers to them: locals are destroyed in reverse order, so the streams
// outlive it.
int run(const vboard::Options& opt) {
    std::unique_ptr<std::ofstream> traceFile;
    vboard::BoardConfig cfg = opt.board;
    if (opt.traceOn) {
        if (opt.tracePath.empty() || opt.tracePath == "-") {
            cfg.trace = &std::cerr;
        } else {
            traceFile = std::make_unique<std::ofstream>(opt.tracePath, std::ios::trunc);
            if (!*traceFile) {
                throw std::runtime_error("cannot write trace file " + opt.tracePath);
            }
            cfg.trace = traceFile.get();
        }
    }

    std::unique_ptr<std::ofstream> vcdFile;
    if (!opt.vcdPath.empty()) {
        vcdFile = std::make_unique<std::ofstream>(opt.vcdPath, std::ios::trunc);
        if (!*vcdFile) {
            throw std::runtime_error("cannot write waveform file " + opt.vcdPath + ": " +
                                     std::strerror(errno));
        }
        cfg.vcd = vcdFile.get();
    }

    // The sensor-hub stand-in answers on the bridge's wiring in place of firmware.
    std::unique_ptr<std::ofstream> hubLog;
    if (opt.sensorHub) {
        sensorhub::HubConfig hub;
        hub.irqPin = cfg.irqPin;
        // parseOptions() has already limited the mode to its three names.
        sensorhub::parseMode(opt.sensorHubMode, hub.mode);
        if (!opt.sensorHubLog.empty()) {
            hubLog = std::make_unique<std::ofstream>(opt.sensorHubLog, std::ios::trunc);
            if (!*hubLog) {
                throw std::runtime_error("cannot write sensor-hub log " + opt.sensorHubLog);
            }
            hub.log = hubLog.get();
        }
        // Everything is captured by copy because hub ends with this block; the log stream it
        // points to belongs to run() and lives on.
        cfg.attachDevices = [hub, i2c = cfg.i2c, spi = cfg.spi](chip::Chip& chip) {
            sensorhub::attachHub(chip, std::make_shared<sensorhub::SensorHub>(chip, hub), i2c, spi);
        };
    }

    // Images first, so that a bad file fails before anything is started.
    if (!opt.persistPath.empty()) {
        checkWritable(opt.persistPath);
    }
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> images;
    // An existing persistent file wins over the --flash images, which are then not even read. They
    // only fill the flash while that file does not exist yet.
    const bool persisted = !opt.persistPath.empty() && std::filesystem::exists(opt.persistPath);
    if (persisted) {
        auto bytes = readFile(opt.persistPath);
        if (bytes.size() > chip::kFlashSize) {
            throw std::runtime_error(opt.persistPath + " is larger than the 32 KB flash");
        }
        images.emplace_back(std::move(bytes), 0);
    } else {
        for (const auto& img : opt.images) {
            auto bytes = readFile(img.path);
            // The option parser limits the offset to kFlashSize - 1, so the subtraction cannot
            // wrap. With 32 KB of flash, an image at 0x7000 may have up to 0x1000 bytes.
            if (bytes.size() > chip::kFlashSize - img.offset) {
                throw std::runtime_error(img.path + " does not fit in flash at its address");
            }
            images.emplace_back(std::move(bytes), img.offset);
        }
    }

    // Signals are taken by one waiting thread only.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // New threads inherit this mask, so the signals have to be blocked before the threads below
    // are started.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    // Writing to a socket whose peer has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    vboard::Board board(cfg);
    for (const auto& [bytes, offset] : images) {
        board.loadFlash(bytes, offset);
    }
    // Declared before gdbServer, which keeps a reference to it and therefore has to be destroyed
    // first.
    std::unique_ptr<vboard::BoardDebugTarget> debugTarget;
    if (!opt.gdbEndpoint.empty()) {
        debugTarget = std::make_unique<vboard::BoardDebugTarget>(board, opt.gdbWait);
    }
    board.start();
    std::unique_ptr<vboard::GdbServer> gdbServer;
    if (debugTarget) {
        try {
            gdbServer = std::make_unique<vboard::GdbServer>(*debugTarget, opt.gdbEndpoint);
        } catch (...) {
            // The board is already running at this point, so it is stopped before the exception
            // leaves run().
            board.stop();
            throw;
        }
        std::cerr << "vboard: gdb server on " << gdbServer->address() << std::endl;
    }
    std::unique_ptr<vboard::SocketServer> server;
    try {
        server = std::make_unique<vboard::SocketServer>(
            opt.socketPath, [&board](uint8_t op, const std::vector<uint8_t>& p,
                                     const vboard::SocketServer::PeerGone& gone) {
                return board.handle(op, p, gone);
            });
    } catch (...) {
        board.stop();
        throw;
    }
    std::thread([&board, sigs] {
        int sig = 0;
        sigwait(&sigs, &sig);
        board.requestStop();
    }).detach();
    std::cerr << "vboard: serving " << opt.socketPath << std::endl;

    board.waitForStopRequest();
    // The board stops before its two servers are taken down, and the flash is read for saving only
    // after all three, when the core no longer runs.
    board.stop();
    gdbServer.reset();
    server->stop();
    if (!opt.persistPath.empty()) {
        writeFileAtomically(opt.persistPath, board.flashContents());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each thread that allocates would otherwise get a malloc arena of its own (64 MB of
    // address space, up to eight per core, kept for good); the connection threads only wait.
    mallopt(M_ARENA_MAX, 2);
    vboard::Options opt;
    // A bad command line exits with 2 and prints the usage; a failure inside run() exits with 1
    // and prints only its message.
    try {
        opt = vboard::parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "vboard: " << e.what() << "\n" << vboard::kUsage;
        return 2;
    }
    if (opt.help) {
        std::cout << vboard::kUsage;
        return 0;
    }
    if (opt.version) {
        std::cout << "vboard " << QVT_VERSION << "\n";
        return 0;
    }
    try {
        return run(opt);
    } catch (const std::exception& e) {
        std::cerr << "vboard: " << e.what() << "\n";
        return 1;
    }
}

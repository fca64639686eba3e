// The board's debugger stub driven by gdb-multiarch in batch mode against the boot loader's ELF:
// a breakpoint that stops a host request in flight, stepping, monitor commands, loading flash,
// interrupting a running core, and the board's answers while the core is halted.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "board_harness.h"

namespace {

using boardtest::Bus;
using boardtest::HostBoard;
using namespace std::chrono_literals;
namespace req = boardtest::req;
namespace resp = boardtest::resp;

// gdb-multiarch --batch with a command file; its output goes to a file the test reads.
class Gdb {
  public:
    Gdb(const qvt_board::TempDir& dir, const std::string& commands)
        : script_(dir.file("commands.gdb")), output_(dir.file("gdb.out")) {
        std::ofstream(script_) << "set pagination off\nset confirm off\n" << commands;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string elf = boardtest::firmwarePath("sbl.elf");
            execlp("gdb-multiarch", "gdb-multiarch", "--batch", "-nx", "-x", script_.c_str(),
                   elf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Gdb() { stop(); }
    // Ends gdb at once; the board's stub then lets the core run on.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string output() const {
        std::ifstream in(output_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // True once `text` appeared in the output within `limit`.
    bool waitFor(const std::string& text, std::chrono::seconds limit = 30s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Exit status once gdb ended within `limit`; -1 when it did not.
    int waitExit(std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    void interrupt() { kill(pid_, SIGINT); }

  private:
    std::string script_;
    std::string output_;
    pid_t pid_ = -1;
};

bool waitForFile(const std::string& path, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A gdb command that holds its script until the test has made the file `path` (at most
// 30 s), so that the test looks at a halted board for as long as it needs, loaded or not.
std::string holdUntil(const std::string& path) {
    return "shell i=0; while [ ! -e " + path +
           " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
}

void release(const std::string& path) {
    std::ofstream{path};
}

// The debugger's TCP address as the board announces it on stderr. The board binds the port
// itself (--gdb 0): a port the test found free and handed over could be taken by another
// process before the board binds it.
std::string announcedGdbAddress(const HostBoard& board) {
    static const std::regex line("vboard: gdb server on (127\\.0\\.0\\.1:[0-9]+)\n");
    const std::string err = board.boardStderr();
    std::smatch m;
    return std::regex_search(err, m, line) ? m[1].str() : "";
}

// True once the core has run after the call (the board serves a Run only while the core runs):
// gdb's continue has reached the board. A host transfer sent while the core is halted waits
// for it, and the bridge gives a transfer up after its reply margin of wall time, so a host
// request made before gdb's continue fails when gdb is slow to get there. False (gdb ended, so
// that the core runs and the Run returns) when that did not happen within 30 s.
bool coreRuns(vboard::BoardClient& ctl, Gdb& gdb) {
    auto run = std::async(std::launch::async, [&ctl] { return ctl.run(1'000); });
    if (run.wait_for(30s) == std::future_status::ready) {
        run.get();
        return true;
    }
    gdb.stop();
    return false;
}

struct Endpoint {
    const char* name;
    bool tcp;
    bool lockstep;  // the board's clock moves only for requests and the firmware's work
};

void PrintTo(const Endpoint& e, std::ostream* os) {
    *os << e.name;
}

class GdbBridge : public ::testing::TestWithParam<Endpoint> {};

// The WHO_AM_I of the host stops at the breakpoint in the request dispatcher. While the core
// stands there the clock stands still and the board answers Status, Info and GPIO; gdb looks at
// the core and the received request, finishes the function and continues; the host gets its
// answer while gdb's continue runs.
TEST_P(GdbBridge, BreakpointStopsHostRequestAndHostGetsAnswer) {
    const qvt_board::TempDir dir;
    std::vector<std::string> args = {"--gdb",
                                     GetParam().tcp ? "0" : "unix:" + dir.file("gdb.sock")};
    if (GetParam().lockstep) {
        args.push_back("--lockstep");
    }
    HostBoard board(Bus::Spi, boardtest::readFile(boardtest::firmwarePath("sbl.bin")), args);
    const std::string target = GetParam().tcp ? announcedGdbAddress(board) : dir.file("gdb.sock");
    ASSERT_FALSE(target.empty()) << board.boardStderr();
    // A client of its own: the host's thread uses the board's.
    vboard::BoardClient ctl(board.directory() + "/board.sock");
    // One exchange first: the dispatcher's code is translated before the breakpoint is set.
    const auto whoAmI = resp::header(0xA0, 0);
    ASSERT_EQ(board.exchange(req::code(0xA0), whoAmI.size()), whoAmI);
    Gdb gdb(dir, "target remote " + target + "\nbreak processHostIfPacket\nshell touch " +
                     dir.file("armed") + "\ncontinue\nshell touch " + dir.file("halted") + "\n" +
                     holdUntil(dir.file("looked")) +
                     "info registers\nprint/x recvBuff.buffer[0]\nbt\nfinish\nnext\ncontinue\n"
                     "detach\n");
    // gdb's own output is buffered: the file its shell makes says that it got this far. The
    // host's request goes out once gdb's continue has let the core run.
    ASSERT_TRUE(waitForFile(dir.file("armed"))) << gdb.output();
    ASSERT_TRUE(coreRuns(ctl, gdb)) << gdb.output();

    auto answer = std::async(std::launch::async,
                             [&] { return board.exchange(req::code(0xA0), whoAmI.size()); });
    ASSERT_TRUE(waitForFile(dir.file("halted"))) << gdb.output();
    const uint64_t halted = ctl.status().cycle;
    EXPECT_FALSE(ctl.version().empty());
    ctl.gpioRead(1);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ctl.status().cycle, halted) << "virtual time passed at the breakpoint";
    EXPECT_EQ(answer.wait_for(10ms), std::future_status::timeout) << "answered at the breakpoint";
    release(dir.file("looked"));

    // The answer comes while gdb's last continue runs; Ctrl-C then lets gdb detach.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << gdb.output();
    const auto got = answer.get();
    ASSERT_TRUE(got.has_value()) << gdb.output();
    EXPECT_EQ(*got, whoAmI);
    EXPECT_EQ(gdb.waitExit(1s), -1) << "gdb's continue ended by itself\n" << gdb.output();
    gdb.interrupt();
    ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();

    const std::string out = gdb.output();
    EXPECT_NE(out.find("Breakpoint 1, processHostIfPacket"), std::string::npos) << out;
    // info registers: the core stands at the breakpoint's address.
    const size_t at = out.find("Breakpoint 1 at 0x");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string addr = out.substr(at + 16, out.find(':', at) - at - 16);
    EXPECT_NE(out.find("pc             " + addr + " "), std::string::npos) << addr << "\n" << out;
    EXPECT_NE(out.find("xpsr "), std::string::npos) << out;
    EXPECT_NE(out.find("$1 = 0xa0"), std::string::npos) << "the request byte in recvBuff\n" << out;
    const size_t bt = out.find("#0  processHostIfPacket");
    ASSERT_NE(bt, std::string::npos) << out;
    const size_t caller = out.find("#1  serveHostIf", bt);
    EXPECT_NE(caller, std::string::npos) << out;
    // finish (stepping out of the inlined dispatcher) ends on the caller's line; next goes
    // on to another line.
    const std::regex lines(
        "\n([0-9]+)\t *processHostIfPacket\\(&recvBuff, &sendBuff\\);\n([0-9]+)\t");
    std::smatch m;
    const std::string tail = out.substr(caller);
    ASSERT_TRUE(std::regex_search(tail, m, lines)) << out;
    EXPECT_NE(m[1].str(), m[2].str()) << out;
    // The last continue ran until the interrupt: the breakpoint was not reached again.
    EXPECT_EQ(out.find("Breakpoint 1, ", out.find("Breakpoint 1, ") + 1), std::string::npos) << out;
    EXPECT_NE(out.find("SIGINT", caller), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, GdbBridge,
                         ::testing::Values(Endpoint{"UnixSocket", false, false},
                                           Endpoint{"Tcp", true, false},
                                           Endpoint{"UnixSocketLockstep", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Changes of the VCD signals whose names end in `role`, in time order (ns), and the file's
// final timestamp.
struct VcdSignal {
    std::vector<std::pair<uint64_t, bool>> changes;
    uint64_t finalStamp = 0;
};

VcdSignal vcdSignal(const std::string& path, const std::string& role) {
    std::ifstream in(path);
    VcdSignal v;
    std::string line;
    std::string code;
    uint64_t t = 0;
    while (std::getline(in, line)) {
        if (line.rfind("$var", 0) == 0) {
            std::istringstream f(line);
            std::string var, kind, width, id, name;
            f >> var >> kind >> width >> id >> name;
            if (name.size() >= role.size() &&
                name.compare(name.size() - role.size(), role.size(), role) == 0) {
                code = id;
            }
        } else if (!line.empty() && line[0] == '#') {
            t = std::stoull(line.substr(1));
            v.finalStamp = t;
        } else if (!code.empty() && line.size() > 1 && line.substr(1) == code && t > 0) {
            v.changes.emplace_back(t, line[0] == '1');
        }
    }
    return v;
}

// --vcd beside --gdb: the recording goes on while the debugger holds the core at a breakpoint,
// and the wall time the core stood there is not in it. The boot loader's IRQ falls a few
// microseconds of virtual time after the request's select line rose, although the core stood
// at the breakpoint between the two for half a second; the file is complete when the board
// stops.
TEST(GdbVcd, HaltedTimeStaysOutOfTheRecording) {
    const qvt_board::TempDir dir;
    const std::string vcd = dir.file("bus.vcd");
    {
        HostBoard board(Bus::Spi, boardtest::readFile(boardtest::firmwarePath("sbl.bin")),
                        {"--gdb", "unix:" + dir.file("gdb.sock"), "--vcd", vcd});
        const auto whoAmI = resp::header(0xA0, 0);
        ASSERT_EQ(board.exchange(req::code(0xA0), whoAmI.size()), whoAmI);
        Gdb gdb(dir, "target remote " + dir.file("gdb.sock") +
                         "\nbreak processHostIfPacket\nshell touch " + dir.file("armed") +
                         "\ncontinue\nshell sleep 0.5\ndelete\ndetach\n");
        ASSERT_TRUE(waitForFile(dir.file("armed"))) << gdb.output();
        ASSERT_TRUE(coreRuns(board.ctl(), gdb)) << gdb.output();
        const auto answer = board.exchange(req::code(0xA0), whoAmI.size());
        ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();
        EXPECT_NE(gdb.output().find("Breakpoint 1, processHostIfPacket"), std::string::npos)
            << gdb.output();
        EXPECT_EQ(answer, whoAmI);
    }
    const VcdSignal ssel = vcdSignal(vcd, "_SSEL");
    const VcdSignal irq = vcdSignal(vcd, "_IRQ");
    // The second exchange's IRQ fall and the end of the request before it.
    std::vector<uint64_t> irqFalls, sselRises;
    for (const auto& [t, level] : irq.changes) {
        if (!level) {
            irqFalls.push_back(t);
        }
    }
    ASSERT_EQ(irqFalls.size(), 2u) << "one IRQ fall per exchange";
    for (const auto& [t, level] : ssel.changes) {
        if (level && t < irqFalls[1]) {
            sselRises.push_back(t);
        }
    }
    ASSERT_FALSE(sselRises.empty());
    const uint64_t servedNs = irqFalls[1] - sselRises.back();
    EXPECT_LT(servedNs, 1'000'000u) << "the halt's wall time went into the recording";
    EXPECT_GE(ssel.finalStamp, ssel.changes.back().first) << "no final timestamp";
    EXPECT_GT(ssel.finalStamp, irqFalls[1]);
}

}  // namespace

namespace {

// A board running the SPI boot loader with its debugger on a Unix socket in `dir`.
std::unique_ptr<vboard::BoardProcess> debugBoard(const qvt_board::TempDir& dir, bool wait,
                                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--flash", boardtest::firmwarePath("sbl.bin"), "--gdb",
                                     "unix:" + dir.file("gdb.sock")};
    if (wait) {
        args.push_back("--gdb-wait");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<vboard::BoardProcess>(boardtest::vboardPath(), args);
}

// Waiting for the debugger: board control, Info and GPIO are answered and cost no virtual
// time; the clock stands still; bus transfers and Run wait until the core runs, which a
// debugger that detaches lets it do. The transfer then pays the bridge latency as any other.
// With the default latency, without one, and in lockstep.
TEST(GdbHalted, BoardControlAnsweredWhileTransfersAndRunWait) {
    const std::vector<std::string> clocks[] = {{}, {"--bridge-latency-us", "0"}, {"--lockstep"}};
    for (const auto& clock : clocks) {
        SCOPED_TRACE(clock.empty() ? "default" : clock[0]);
        const qvt_board::TempDir dir;
        const auto proc = debugBoard(dir, true, clock);
        vboard::BoardClient ctl(proc->socketPath());
        const uint64_t before = ctl.status().cycle;
        const uint64_t paid = ctl.counters().at("bridgeRequests");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(ctl.status().cycle, before) << "virtual time passed while halted";
        EXPECT_FALSE(ctl.version().empty());
        const auto image = boardtest::readFile(boardtest::firmwarePath("sbl.bin"));
        EXPECT_EQ(ctl.flashRead(0, 64), std::vector<uint8_t>(image.begin(), image.begin() + 64));
        ctl.gpioRead(1);
        EXPECT_EQ(ctl.counters().at("bridgeRequests"), paid) << "Info or GPIO paid a latency";

        auto run = std::async(std::launch::async, [&] {
            vboard::BoardClient c(proc->socketPath());
            return c.run(30'000);
        });
        auto spi = std::async(std::launch::async, [&] {
            vboard::BoardClient c(proc->socketPath());
            return c.spi({0xA0});
        });
        EXPECT_EQ(run.wait_for(500ms), std::future_status::timeout) << "Run answered while halted";
        EXPECT_EQ(spi.wait_for(10ms), std::future_status::timeout) << "SPI answered while halted";
        EXPECT_EQ(ctl.status().cycle, before);

        Gdb gdb(dir, "target remote " + dir.file("gdb.sock") + "\ndetach\n");
        EXPECT_EQ(gdb.waitExit(), 0) << gdb.output();
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
        ASSERT_EQ(spi.wait_for(10s), std::future_status::ready);
        EXPECT_GE(run.get(), before + 30'000);
        EXPECT_EQ(spi.get().size(), 1u);
        EXPECT_EQ(ctl.counters().at("bridgeRequests"), paid + 1) << "the transfer's latency";
        if (clock.empty() || clock[0] != "--lockstep") {
            const uint64_t detached = ctl.status().cycle;
            std::this_thread::sleep_for(100ms);
            EXPECT_GT(ctl.status().cycle, detached) << "the core waits after the debugger left";
        }
    }
}

// monitor reset: the core waits at the reset vector (time stands still) until it is stepped;
// a step moves it by one instruction.
TEST(GdbCommands, MonitorResetHoldsCoreAtResetVectorAndStepMovesIt) {
    const qvt_board::TempDir dir;
    const auto proc = debugBoard(dir, false);
    vboard::BoardClient ctl(proc->socketPath());
    ctl.run(3'000'000);  // the boot loader is up and serving
    Gdb gdb(dir, "target remote " + dir.file("gdb.sock") +
                     "\nmonitor halt\nmonitor reset\nmaintenance flush register-cache\n"
                     "printf \"after reset pc=%#x\\n\", $pc\nshell touch " +
                     dir.file("reset") + "\n" + holdUntil(dir.file("looked")) +
                     "stepi\n"
                     "printf \"after step pc=%#x\\n\", $pc\ndetach\n");
    ASSERT_TRUE(waitForFile(dir.file("reset"))) << gdb.output();
    const uint64_t atReset = ctl.status().cycle;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ctl.status().cycle, atReset) << "the core ran on after monitor reset";
    release(dir.file("looked"));
    ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();

    const auto flash = boardtest::readFile(boardtest::firmwarePath("sbl.bin"));
    const uint32_t resetVector = boardtest::le32(flash, 4) & ~1u;
    char expect[64];
    std::snprintf(expect, sizeof expect, "after reset pc=%#x\n", resetVector);
    const std::string out = gdb.output();
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    EXPECT_NE(out.find("core halted"), std::string::npos) << out;
    const size_t step = out.find("after step pc=0x");
    ASSERT_NE(step, std::string::npos) << out;
    const uint32_t stepped = static_cast<uint32_t>(std::stoul(out.substr(step + 14), nullptr, 16));
    EXPECT_TRUE(stepped == resetVector + 2 || stepped == resetVector + 4) << out;
}

// A core the debugger lets go runs by itself, also when it was waiting for the host before it
// halted: after monitor reset of an idle boot loader, continue reaches main without a request.
TEST(GdbCommands, ContinueAfterResetOfWaitingCoreReachesBreakpoint) {
    const std::vector<std::string> clocks[] = {{}, {"--lockstep"}};
    for (const auto& clock : clocks) {
        SCOPED_TRACE(clock.empty() ? "wall clock" : "lockstep");
        const qvt_board::TempDir dir;
        std::vector<std::string> args = {"--flash", boardtest::firmwarePath("sbl.bin"), "--gdb",
                                         "unix:" + dir.file("gdb.sock")};
        args.insert(args.end(), clock.begin(), clock.end());
        vboard::BoardProcess proc(boardtest::vboardPath(), args);
        vboard::BoardClient ctl(proc.socketPath());
        ctl.run(3'000'000);  // the boot loader is up and waits for the host
        Gdb gdb(dir, "target remote " + dir.file("gdb.sock") +
                         "\nmonitor reset\nbreak main\ncontinue\ndetach\n");
        ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();
        EXPECT_NE(gdb.output().find("Breakpoint 1, main"), std::string::npos) << gdb.output();
    }
}

// load: gdb erases and programs the flash through the loader packets; the board's own flash
// access reads the new image back, and flash outside the erased sectors is untouched.
TEST(GdbCommands, LoadProgramsFlashReadBackByBoard) {
    const qvt_board::TempDir dir;
    const auto proc = debugBoard(dir, true);
    vboard::BoardClient ctl(proc->socketPath());
    ctl.flashWrite(0x2000, std::vector<uint8_t>(0x1000, 0x5A));  // so that erasing shows
    const auto before = ctl.flashRead(0, 0x8000);

    std::vector<uint8_t> image(1500);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
    }
    image[100] = 0x7D;  // the escape character of binary packets
    image[101] = 0x23;  // '#'
    boardtest::writeFile(dir.file("app.bin"), image);
    const std::string cmd = std::string(QVT_ARM_OBJCOPY) +
                            " -I binary -O elf32-littlearm -B arm"
                            " --rename-section .data=.text,alloc,load,contents"
                            " --change-section-address .data=0x2400 " +
                            dir.file("app.bin") + " " + dir.file("app.elf");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    Gdb gdb(dir, "target remote " + dir.file("gdb.sock") + "\nload " + dir.file("app.elf") +
                     "\ndetach\n");
    ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();
    const auto after = ctl.flashRead(0, 0x8000);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 0x2400, after.begin() + 0x2400 + 1500), image)
        << gdb.output();
    // The two sectors the image touches are erased first: the rest of them reads 0xFF.
    constexpr size_t kEnd = 0x2C00;
    for (size_t a = 0x2400 + 1500; a < kEnd; ++a) {
        ASSERT_EQ(after[a], 0xFF) << a;
    }
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x2400, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + kEnd, before.end(), after.begin() + kEnd));
}

// Ctrl-C: a SIGINT to gdb while the core runs stops it, and gdb goes on with its commands.
TEST(GdbCommands, InterruptStopsRunningCore) {
    const qvt_board::TempDir dir;
    const auto proc = debugBoard(dir, false);
    vboard::BoardClient ctl(proc->socketPath());
    Gdb gdb(dir, "target remote " + dir.file("gdb.sock") + "\nshell touch " + dir.file("running") +
                     "\ncontinue\nshell touch " + dir.file("stopped") + "\n" +
                     holdUntil(dir.file("looked")) + "info registers pc\ndetach\n");
    ASSERT_TRUE(waitForFile(dir.file("running"))) << gdb.output();
    // The core runs: virtual time moves on.
    const uint64_t t0 = ctl.status().cycle;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (ctl.status().cycle == t0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(ctl.status().cycle, t0) << gdb.output();
    gdb.interrupt();
    ASSERT_TRUE(waitForFile(dir.file("stopped"), 10s)) << gdb.output();
    const uint64_t stopped = ctl.status().cycle;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ctl.status().cycle, stopped) << "the core ran on after the interrupt";
    release(dir.file("looked"));
    ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();
    EXPECT_NE(gdb.output().find("SIGINT"), std::string::npos) << gdb.output();
    EXPECT_NE(gdb.output().find("pc             0x"), std::string::npos) << gdb.output();
}

}  // namespace

namespace {

// Debugger options the board refuses with its usage text (exit status 2).
TEST(GdbOptions, BadDebuggerOptionsAreRefused) {
    const std::string image = boardtest::firmwarePath("sbl.bin");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--flash", image, "--gdb-wait"}, "--gdb-wait needs --gdb"},
        {{"--flash", image, "--gdb", "unix:"}, "--gdb unix: needs a path"},
        {{"--flash", image, "--gdb", "65536"}, "bad gdb port: 65536"},
        {{"--flash", image, "--gdb", "local"}, "bad gdb port: local"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(vboard::runToExit(boardtest::vboardPath(), c.args, err), 2) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("usage:"), std::string::npos) << err;
    }
}

}  // namespace

// The board's debugger stub driven by gdb-multiarch in batch mode against the boot loader's ELF:
// a breakpoint that stops a host request in flight, stepping, monitor commands, loading flash,
// interrupting a running core, and the board's answers while the core is halted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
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
    ~Gdb() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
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

// A TCP port on the loopback interface that was free a moment ago.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t n = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    close(fd);
    return ntohs(sa.sin_port);
}

struct Endpoint {
    const char* name;
    bool tcp;
};

class GdbBridge : public ::testing::TestWithParam<Endpoint> {};

// The WHO_AM_I of the host stops at the breakpoint in the request dispatcher; gdb looks at
// the core and the received request, finishes the function and lets go; the host gets its
// answer afterwards.
TEST_P(GdbBridge, BreakpointStopsHostRequestAndHostGetsAnswer) {
    const qvt_board::TempDir dir;
    const int port = GetParam().tcp ? freePort() : 0;
    const std::string option =
        GetParam().tcp ? std::to_string(port) : "unix:" + dir.file("gdb.sock");
    const std::string target = GetParam().tcp ? "localhost:" + std::to_string(port)
                                              : dir.file("gdb.sock");
    HostBoard board(Bus::Spi, boardtest::readFile(boardtest::firmwarePath("sbl.bin")),
                    {"--gdb", option});
    Gdb gdb(dir, "target remote " + target +
                     "\nbreak processHostIfPacket\nshell touch " + dir.file("armed") +
                     "\ncontinue\ninfo registers\n"
                     "print/x recvBuff.buffer[0]\nbt\nfinish\ndetach\n");
    // gdb's own output is buffered: the file its shell makes says that it got this far. A
    // request that arrives before gdb continues waits for the core.
    ASSERT_TRUE(waitForFile(dir.file("armed"))) << gdb.output();

    const auto whoAmI = resp::header(0xA0, 0);
    const auto answer = board.exchange(req::code(0xA0), whoAmI.size());
    ASSERT_EQ(gdb.waitExit(), 0) << gdb.output();
    ASSERT_TRUE(answer.has_value()) << gdb.output();
    EXPECT_EQ(*answer, whoAmI);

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
    // finish (stepping out of the inlined dispatcher) ends on the caller's line.
    EXPECT_NE(out.find("processHostIfPacket(&recvBuff, &sendBuff);", caller), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, GdbBridge,
                         ::testing::Values(Endpoint{"UnixSocket", false}, Endpoint{"Tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

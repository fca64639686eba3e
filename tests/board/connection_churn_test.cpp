// Many short-lived clients against one board running the SPI boot loader: each connects and
// closes at once. The board must free each connection as it ends, so that it still answers
// WHO_AM_I over the bridge afterwards with its address space back near where it started.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvtbridge.h"
#include "vboard/board_client.h"
#include "vboard/board_process.h"

namespace {

constexpr uint32_t kIrqBit = 1u << 2;  // bridge port 1 pin 2

// Connects and closes; false when nobody accepted the connection.
bool connectAndClose(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// WHO_AM_I as the host sends it over SPI: the command, the IRQ line low, the 4-byte response.
bool whoAmI(QVTBRIDGE_HANDLE dev, QVTBRIDGE_PORT spi, vboard::BoardClient& ctl) {
    uint8_t cmd = 0xA0;
    uint8_t sink = 0;
    BridgeSpiXfer w{1, 0x0F00, &cmd, &sink};
    if (SPI_Transfer(spi, &w) != 1) {
        return false;
    }
    bool low = false;
    for (int i = 0; i < 2000 && !low; ++i) {
        uint32_t v = 0xFFFFFFFF;
        low = GPIO_ReadPort(dev, 1, &v) == 0 && (v & kIrqBit) == 0;
        if (!low) {
            ctl.run(3'000);
        }
    }
    uint8_t resp[4] = {};
    BridgeSpiXfer r{4, 0x0F00, nullptr, resp};
    return low && SPI_Transfer(spi, &r) == 4 && resp[0] == 0x55 && resp[1] == 0xA0 &&
           resp[2] == 0 && resp[3] == 0;
}

TEST(ConnectionChurn, BoardServesAfter100000ShortClientsWithItsAddressSpaceBack) {
    vboard::BoardProcess board(QVT_VBOARD_BIN,
                               {"--flash", std::string(QVT_TEST_FW_DIR) + "/sbl.bin"});
    vboard::BoardClient ctl(board.socketPath());
    ctl.run(3'000'000);  // the boot loader serves
    setenv("QVTBRIDGE_SOCKET", board.socketPath().c_str(), 1);
    QVTBRIDGE_HANDLE dev = QVTBRIDGE_Open(0);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(GPIO_SetPortInDir(dev, 1, kIrqBit), 0);
    BridgeSpiConfig cfg{2000000, 0x00031E07};
    QVTBRIDGE_PORT spi = SPI_Open(dev, &cfg, 0);
    ASSERT_NE(spi, nullptr);
    ASSERT_TRUE(whoAmI(dev, spi, ctl));
    const uint64_t startKb = board.vmSizeBytes() / 1024;

    constexpr int kClients = 100'000;
    constexpr int kThreads = 4;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kClients / kThreads; ++i) {
                if (!connectAndClose(board.socketPath())) {
                    ++failed;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed, 0) << "every client got through to the board";

    EXPECT_TRUE(whoAmI(dev, spi, ctl)) << "the boot loader still answers over the bridge";
    // The last connection threads end on their own time: wait (bounded) for the address
    // space to come back within a few thread stacks of the start.
    constexpr uint64_t kSlackKb = 128 * 1024;
    uint64_t nowKb = board.vmSizeBytes() / 1024;
    for (int i = 0; i < 100 && nowKb > startKb + kSlackKb; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nowKb = board.vmSizeBytes() / 1024;
    }
    EXPECT_LE(nowKb, startKb + kSlackKb) << "VmSize " << startKb << " kB at the start";
    SPI_Close(spi);
    QVTBRIDGE_Close(dev);
    unsetenv("QVTBRIDGE_SOCKET");
    EXPECT_EQ(board.terminate(), 0);
}

}  // namespace

// The board probe ('0') and the keys that act on the IRQ line and a running application
// ('f', 'g', 'h').
#include <array>
#include <cstring>

#include "fw_commands.h"
#include "sl_pin_checksum.h"

namespace {

constexpr size_t PROBE_INPUT_MAX = 5;
constexpr uint8_t IFSEL_I2C = 3;  // SL_I2C2
constexpr uint8_t IFSEL_SPI0 = 4;
constexpr uint8_t IFSEL_SPI1 = 5;

struct BoardPins {
    uint8_t irq, miso, mosi, ssel, sck;
};

constexpr std::array<BoardPins, 3> BOARD_PINS = {{
    {0x13, 0x0D, 0x0C, 0x0E, 0x23},  // 0: LQFP
    {0x1E, 0x24, 0x0C, 0x0E, 0x23},  // 1: WLCSP
    {0x04, 0x28, 0x0C, 0x25, 0x23},  // 2: customer
}};

std::array<uint8_t, SH_PROBE_LEN> probeRecord(int board, int busSelect) {
    const BoardPins& pins = BOARD_PINS[static_cast<size_t>(board)];
    uint8_t ifSel = IFSEL_I2C;
    if (busSelect == BUS_SPI) {
        ifSel = board == 2 ? IFSEL_SPI1 : IFSEL_SPI0;
    }
    SL_PINSETUP_T setup{IMG_PROBE, ifSel, pins.irq, pins.miso, pins.mosi, pins.ssel, pins.sck, 0};
    setup.checksum = pinSetupChecksum(setup);
    static_assert(sizeof setup == SH_PROBE_LEN);
    std::array<uint8_t, SH_PROBE_LEN> rec{};
    std::memcpy(rec.data(), &setup, rec.size());
    return rec;
}

}  // namespace

int fwProbe(HostEnv& env, FwSession&) {
    env.out.print("Enter Board ID [0 - Orbix_LQFP, 1 - Orbix_WLCSP, 2 - Customer]: ");
    env.in.discardPending();
    const auto line = env.in.readLine(PROBE_INPUT_MAX);
    if (!line) {
        return 0;
    }
    env.out.print("\r\n");
    const char choice = line->text.empty() ? '\0' : line->text[0];
    if (choice < '0' || choice > '2') {
        env.out.print("Invalid input!\r\n");
        return 0;
    }
    const auto rec = probeRecord(choice - '0', env.transport.context().busSelect);

    // Sent until the boot loader answers: it drives the line low once it accepted a probe. A
    // target that never answers ends the probe like an unanswered request; a failed bridge
    // call ends it at once.
    int32_t res = 0;
    int32_t readRes = 0;
    const int64_t start = env.clock.nowSeconds();
    while (!env.transport.irqAsserted(readRes) && res != QVTBRIDGE_ERR_NODEV &&
           res != QVTBRIDGE_ERR_FAIL) {
        if (env.clock.nowSeconds() - start > 1) {
            env.out.print("Timeout!\r\n");
            return HOST_ERR_TIMEOUT;
        }
        res = env.transport.targetTransfer(rec.data(), rec.size(), nullptr, 0);
        if (bridgeCallFailed(res)) {
            return res;
        }
        env.clock.sleepMs(1);
    }
    if (bridgeCallFailed(readRes)) {
        return readRes;
    }
    const bool answered = env.transport.irqAsserted(readRes);
    if (bridgeCallFailed(readRes)) {
        return readRes;
    }
    if (!answered) {
        return res;
    }
    std::array<uint8_t, 4> resp{};
    res = env.transport.targetTransfer(nullptr, 0, resp.data(), resp.size());
    if (boardGone(res)) {
        return res;  // nothing arrived to print
    }
    env.out.print("res 0x%x 0x%x 0x%x 0x%x \r\n", resp[0], resp[1], resp[2], resp[3]);
    return res;
}

// The IRQ-line keys make their bridge calls directly; a board that is gone ends them.
int fwIrqLineLow(HostEnv& env, FwSession&) {
    QVTBRIDGE_HANDLE dev = env.transport.context().device;
    if (!bridgeCallFailed(
            env.transport.checked(GPIO_SetPortOutDir(dev, HOST_IRQ_PORT, HOST_IRQ_MASK)))) {
        env.transport.checked(GPIO_ClearPin(dev, HOST_IRQ_PORT, HOST_IRQ_PIN));
    }
    return 0;
}

int fwIrqLineInput(HostEnv& env, FwSession&) {
    env.transport.checked(
        GPIO_SetPortInDir(env.transport.context().device, HOST_IRQ_PORT, HOST_IRQ_MASK));
    return 0;
}

int fwEntryRequest(HostEnv& env, FwSession&) {
    const uint8_t req = SBL_ENTRY_REQUEST;
    const int32_t res = env.transport.targetTransfer(&req, 1, nullptr, 0);
    env.clock.sleepMs(1);
    return res;
}

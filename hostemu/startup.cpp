/*
 * Finds a bridge device, opens it, asks for the bus and runs the sensor console on the port that
 * opens. The context filled in here is shared by reference with the transport and the closing
 * guard. Every path that opened the device also closes it, through BridgeCloser after a console
 * run or directly when no port was opened.
 */
#include "startup.h"

#include "bridge_context.h"
#include "fw_session.h"
#include "host_env.h"
#include "sensor_console.h"
#include "transport.h"

namespace {

constexpr uint32_t BRIDGE_I2C_CLOCK_HZ = 400000;
constexpr uint32_t BRIDGE_SPI_SPEED_HZ = 2000000;
constexpr uint32_t BRIDGE_SPI_OPTIONS = 0x00031E07;

// Closes what start-up opened when the console ends.
struct BridgeCloser {
    // The port is closed before the device it was opened on; the pointer of the bus not chosen is
    // expected to be null.
    BridgeContext& ctx;
    ~BridgeCloser() {
        if (ctx.i2cPort != nullptr) {
            I2C_Close(ctx.i2cPort);
        }
        if (ctx.spiPort != nullptr) {
            SPI_Close(ctx.spiPort);
        }
        QVTBRIDGE_Close(ctx.device);
    }
};

}  // namespace

int runHostemu(ConsoleInput& in, ConsoleOutput& out, HostClock& clock) {
    const int32_t devices = QVTBRIDGE_GetNumPorts(QVTBRIDGE_VID, QVTBRIDGE_PID);
    if (devices <= 0) {
        out.print("Error: No free ports. \r\n");
        out.print("Exiting \r\n");
        return 0;
    }
    out.print("Total QVTBRIDGE devices: %d \r\n ", devices);

    BridgeContext ctx;
    ctx.device = QVTBRIDGE_Open(0);
    const char* version = QVTBRIDGE_GetVersion(ctx.device);
    out.print("Device version: %s \r\n ", version != nullptr ? version : "");

    out.print("What is the port used for bridging? Press 0 - I2C, 1 - SPI\r\n");
    // Without a readable number, busSelect keeps the value BridgeContext starts with.
    if (const auto choice = in.readInt()) {
        ctx.busSelect = *choice;
    }

    bool opened = false;
    if (ctx.busSelect == BUS_I2C) {
        const BridgeI2cConfig config{BRIDGE_I2C_CLOCK_HZ, 0};
        ctx.i2cPort = I2C_Open(ctx.device, &config, 0);
        opened = ctx.i2cPort != nullptr;
    } else if (ctx.busSelect == BUS_SPI) {
        const BridgeSpiConfig config{BRIDGE_SPI_SPEED_HZ, BRIDGE_SPI_OPTIONS};
        ctx.spiPort = SPI_Open(ctx.device, &config, 0);
        opened = ctx.spiPort != nullptr;
    } else {
        out.print("Invalid Port\r\n");
    }

    if (opened) {
        // Declared first and therefore destroyed last, so the handles stay open until the
        // transport and the session are gone.
        BridgeCloser closer{ctx};
        Transport transport(ctx, out, clock);
        HostEnv env{transport, in, out, clock};
        FwSession fw;
        runSensorConsole(env, fw);
        return 0;
    }
    // No port is open on this path, so only the device is left to close.
    QVTBRIDGE_Close(ctx.device);
    out.print("Exiting \r\n");
    return 0;
}

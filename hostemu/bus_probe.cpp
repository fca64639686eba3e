/*
 * Two console commands find out what answers on the bus selected in the bridge context. The probe
 * asks a single target, by a command exchange over SPI or a probe read over I2C; the scan walks
 * the 7-bit I2C address range and draws the result as a grid. For the I2C probe reads a positive
 * result counts as an answer.
 */
#include "bus_probe.h"

#include "sensor_commands.h"

namespace {

constexpr uint16_t SCAN_FIRST_ADDR = 8;  // 0-7 and 121-127 are reserved I2C addresses
constexpr uint16_t SCAN_LAST_ADDR = 120;
constexpr uint16_t I2C_ADDR_COUNT = 128;

}  // namespace

int probeSensorHub(HostEnv& env) {
    if (env.transport.context().busSelect == BUS_SPI) {
        const uint8_t cmd = QVTSH_CMD_WHO_AM_I;
        uint8_t reply = 0;
        if (boardGone(env.transport.shExchange(&cmd, 1, &reply, 1, 0))) {
            return 0;  // no response to show
        }
        env.out.print("WHOAMI response:0x%x\r\n", reply);
        return 0;
    }
    env.out.print("Probing sensor hub @ 0x18 on I2C bus.\r\n");
    uint8_t value = 0;
    if (env.transport.i2cProbeRead(TARGET_I2C_ADDR, &value) > 0) {
        env.out.print(" %02X\r\n", value);
    } else {
        env.out.print(" --\r\n");
    }
    return 0;
}

int scanI2cBus(HostEnv& env) {
    if (env.transport.context().busSelect == BUS_SPI) {
        env.out.print("Option not supported for SPI\r\n");
        return 0;
    }
    env.out.print("Probing available I2C devices...\r\n");
    env.out.print("\r\n     00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    env.out.print("\r\n====================================================");
    for (uint16_t addr = 0; addr < I2C_ADDR_COUNT; ++addr) {
        // Address 0x18 is 24, so it lands in the row labelled 24 / 16 = 01, under column 08.
        if (addr % 16 == 0) {
            env.out.print("\r\n%02X  ", addr / 16);
        }
        // A skipped address still fills a cell three characters wide, which keeps the later
        // columns under their headings.
        if (addr < SCAN_FIRST_ADDR || addr > SCAN_LAST_ADDR) {
            env.out.print("   ");
            continue;
        }
        uint8_t value = 0;
        const int32_t res = env.transport.i2cProbeRead(addr, &value);
        if (boardGone(res)) {
            break;  // the rest of the bus cannot be seen either
        }
        if (res > 0) {
            env.out.print(" %02X", addr);
        } else {
            env.out.print(" --");
        }
    }
    env.out.print("\r\n");
    return 0;
}

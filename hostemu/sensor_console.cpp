/*
 * Reads console keys one at a time and dispatches each to the sensor, IR, bus-probe or
 * firmware-menu code until 'x' or the end of input. SensorConsole holds the command objects and
 * the capture thread, which shares the transport and the IR blaster with them. Capture is off when
 * the console starts and is switched off again when it is destroyed; in between, the 't' key flips
 * it.
 */
#include "sensor_console.h"

#include <optional>

#include "bus_probe.h"
#include "capture_thread.h"
#include "fw_update_menu.h"
#include "ir_blaster.h"
#include "sensor_commands.h"

namespace {

// Flips data capture; the capture thread runs while the event is set.
void toggleCapture(BridgeContext& ctx, bool& captureOn) {
    // captureOn is the console's own copy of the event's state, so the two must change together.
    if (captureOn) {
        ctx.captureEnable.reset();
        captureOn = false;
    } else {
        ctx.captureEnable.set();
        captureOn = true;
    }
}

}  // namespace

// The sensor lines come from the same table that the key lookup uses. The other lines are fixed
// text and must be kept in step with handleKey by hand.
void printSensorMenu(ConsoleOutput& out) {
    out.print("\r\n");
    out.print("0 - Disable all sensors \r\n");
    for (const SensorKey& s : SENSOR_KEYS) {
        out.print("%c - Batch (dflt) %s \r\n", s.key, s.name);
    }
    out.print("A - SetBatchMode \r\n");
    out.print("B - SetBatchFlush \r\n");
    out.print("C - SetHostSuspend \r\n");
    out.print("D - SetSampRate default \r\n");
    out.print("E - SetBatchLatency default \r\n");
    out.print("I - Send IR pattern\r\n");
    out.print("J - Learn IR pattern, start learning\r\n");
    out.print("K - Learn IR pattern, retrieve data\r\n");
    out.print("? - Display menu \r\n");
    out.print("r - Probe sensor hub device @ 0x18 address \r\n");
    out.print("s - Scan I2C bus for devices \r\n");
    out.print("t - Toggle data capture \r\n");
    out.print("u - Enter secondary bootloader test mode \r\n");
    out.print("x - exit (quit) program \r\n");
}

namespace {

class SensorConsole {
  public:
    SensorConsole(HostEnv& env, FwSession& fw)
        : env_(env), fw_(fw), sensors_(env), ir_(env), capture_(env.transport, env.out, ir_) {}

    // The destructor body runs before the members are destroyed, so capture is already disabled
    // when capture_ goes away.
    ~SensorConsole() { env_.transport.context().captureEnable.reset(); }

    void run() {
        for (int key = env_.in.getChar(); key != EOF && key != 'x'; key = env_.in.getChar()) {
            // Sensor keys and A to E report a time-out of their command with "*t".
            if (const auto res = handleKey(key); res && *res == HOST_ERR_TIMEOUT) {
                env_.out.print("*t");
            }
        }
    }

  private:
    // Returns a result only for the keys whose time-out run() reports; the others give an empty
    // optional.
    std::optional<int32_t> handleKey(int key) {
        // Sensor keys are tried first and take '1' to '9' and 'a' to 'q'. A new command on one of
        // those keys would never reach the switch.
        if (const int id = sensorIdForKey(key); id >= 0) {
            return sensors_.batchDefault(id);
        }
        switch (key) {
            // The newline that follows a key on line-based input is skipped without a message.
            case '\n':
                break;
            case '0':
                // The result is dropped, so a time-out here prints no "*t".
                sensors_.disableAll();
                break;
            case 'A':
                return sensors_.setBatchMode();
            case 'B':
                return sensors_.setBatchFlush();
            case 'C':
                return sensors_.setHostSuspend();
            case 'D':
                return sensors_.setSampleRateDefault();
            case 'E':
                return sensors_.setBatchLatencyDefault();
            case 'I':
                ir_.loadAndSend();
                break;
            case 'J':
                ir_.learnStart();
                break;
            case 'K':
                ir_.learnRead();
                break;
            case '?':
                printSensorMenu(env_.out);
                break;
            case 'r':
                probeSensorHub(env_);
                break;
            case 's':
                scanI2cBus(env_);
                break;
            case 't':
                toggleCapture(env_.transport.context(), captureOn_);
                break;
            case 'u':
                // The session belongs to the caller, so its state carries over from one visit to
                // the menu to the next.
                runFwUpdateMenu(env_, fw_);
                break;
            default:
                env_.out.print("Command not recognized.\n\r");
                break;
        }
        return std::nullopt;
    }

    HostEnv& env_;
    FwSession& fw_;
    SensorCommands sensors_;
    IrBlaster ir_;
    bool captureOn_ = false;
    // Last member: the thread stops before the state it uses goes away.
    CaptureThread capture_;
};

}  // namespace

void runSensorConsole(HostEnv& env, FwSession& fw) {
    // Matches captureOn_, which starts false; with the event still set, the first 't' would change
    // nothing.
    env.transport.context().captureEnable.reset();
    SensorConsole console(env, fw);
    console.run();
}

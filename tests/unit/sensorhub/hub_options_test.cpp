// vboard's command line for the sensor-hub stand-in.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vboard_options.h"

namespace {

vboard::Options parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, because the insertion may move the
    // strings; args then outlives the call that reads argv.
    args.insert(args.begin(), "vboard");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return vboard::parseOptions(static_cast<int>(args.size()), argv.data());
}

// Pin names map to 32 * port + pin, so P1_2 is 34. Without --irq the pin is 15 once the hub is
// chosen, and --irq may stand before or after --sensor-hub.
TEST(HubOptions, ModeLogAndIrqPin) {
    const struct {
        std::vector<std::string> args;
        std::string mode;
        std::string log;
        uint8_t irqPin;
    } cases[] = {
        {{"--sensor-hub"}, "normal", "", 15},
        {{"--sensor-hub=silent", "--sensor-hub-log", "hub.log"}, "silent", "hub.log", 15},
        {{"--sensor-hub=badcrc", "--irq", "P0_20"}, "badcrc", "", 20},
        {{"--irq", "P1_2", "--sensor-hub"}, "normal", "", 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const vboard::Options o = parse(c.args);
        EXPECT_TRUE(o.sensorHub);
        EXPECT_TRUE(o.images.empty()) << "no image needed";
        EXPECT_EQ(o.sensorHubMode, c.mode);
        EXPECT_EQ(o.sensorHubLog, c.log);
        EXPECT_EQ(o.board.irqPin, c.irqPin);
    }
}

TEST(HubOptions, WithoutTheHubTheIrqDefaultStays) {
    const vboard::Options o = parse({"--flash", "x.bin"});
    EXPECT_FALSE(o.sensorHub);
    EXPECT_EQ(o.board.irqPin, 14);
}

// An unknown mode, a log option without its file name, and a command line with neither image nor
// hub each throw.
TEST(HubOptions, Refused) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--sensor-hub=loud"}, {"--sensor-hub-log"}, {}}) {
        // front() on the empty list would be undefined behaviour.
        SCOPED_TRACE(args.empty() ? "no image, no hub" : args.front());
        EXPECT_THROW(parse(args), std::invalid_argument);
    }
}

}  // namespace

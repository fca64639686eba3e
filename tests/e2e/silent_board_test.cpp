// hostemu against a board that answers the bridge's Info request and then nothing: every item
// ends within seconds at each prompt level, prints no reply that did not come, reports the
// loss once on the error stream, and the program still leaves with 'x'.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e_support.h"
#include "fake_board.h"
#include "fw_text.h"
#include "vboard/wire.h"

namespace e2e {
namespace {

constexpr int kBoundMs = 25000;  // one item costs one or two bridge margins (3 s each)

struct SilentCase {
    const char* name;
    // Requests the board answers before it falls silent: none, the Info of the device search,
    // or every Info.
    enum class Answers { Nothing, FirstInfo, Info } answers;
    std::vector<Step> steps;    // after the start-up step
    const char* bus;            // answer at the bus prompt
    size_t lossReports;         // "does not answer" lines on stderr
    std::string exitText = {};  // the program ends at the bus prompt with this text
};

std::ostream& operator<<(std::ostream& os, const SilentCase& c) {
    return os << c.name;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string scanUntilTheFirstAddress() {
    std::string t =
        "Probing available I2C devices...\r\n"
        "\r\n     00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
        "\r\n====================================================\r\n00  ";
    for (int a = 0; a < 8; ++a) {
        t += "   ";
    }
    return t + "\r\n";
}

Step fwMenu() {
    return enterFwMenu(0x2000);
}

const SilentCase kCases[] = {
    {"StartUp", SilentCase::Answers::Nothing, {}, "1\n", 0},
    // The device is found but does not answer when opened: no version, and no port opens.
    {"DeviceSelection", SilentCase::Answers::FirstInfo, {}, "1\n", 0, "Exiting \r\n"},
    {"SensorKeySpi", SilentCase::Answers::Info, {{"1\n", "err -17 \n"}}, "1\n", 1},
    {"SensorKeyI2c", SilentCase::Answers::Info, {{"1\n", ""}}, "0\n", 1},
    {"BatchModeSpi",
     SilentCase::Answers::Info,
     {{"A\n", "Enter Batch params:  SensId, SR, BL, opt (<CR> for defaults): "},
      {"\n",
       "**DEBUG**  count = 0, parsing input, 0, 0, 0, 0\n\r"
       "Sending 'SPI_SH_SENSOR_SET_BATCH_MODE', id=14, sr= 20000, "
       "lat=60000, flags=0 \r\nerr -17 \n"}},
     "1\n",
     1},
    {"ProbeSpi", SilentCase::Answers::Info, {{"r\n", "err -17 \n"}}, "1\n", 1},
    {"ScanI2c", SilentCase::Answers::Info, {{"s\n", scanUntilTheFirstAddress()}}, "0\n", 1},
    {"LearnedDataI2c", SilentCase::Answers::Info, {{"K\n", ""}}, "0\n", 1},
    {"FwWhoAmISpi", SilentCase::Answers::Info, {fwMenu(), {"7\n", "err -17 \n"}}, "1\n", 1},
    {"FwWhoAmII2c", SilentCase::Answers::Info, {fwMenu(), {"7\n", ""}}, "0\n", 1},
    {"FwProbeSpi",
     SilentCase::Answers::Info,
     {fwMenu(), {"0\n", probePrompt()}, {"1\n", "\r\nerr -17 \n"}},
     "1\n",
     1},
    {"FwIrqLineLow", SilentCase::Answers::Info, {fwMenu(), {"f\n", ""}}, "1\n", 1},
    {"FwUploadSpi",
     SilentCase::Answers::Info,
     {fwMenu(), {"1\n", "Input file name: "}, {"app.bin\n", "err -17 \n"}},
     "1\n",
     1},
    {"FwReadBackSpi",
     SilentCase::Answers::Info,
     {fwMenu(), {"2\n", "Outputfile name: "}, {"back.bin\n", "err -17 \n"}},
     "1\n",
     1},
    {"FwSubBlockReadBackSpi",
     SilentCase::Answers::Info,
     {fwMenu(),
      {"j\n", "Sub Block size: "},
      {"64\n", "Outputfile name: "},
      {"back.bin\n", "err -17 \n"}},
     "1\n",
     1},
};

BoardPolicy policyFor(SilentCase::Answers answers) {
    switch (answers) {
        case SilentCase::Answers::Nothing:
            return [](const BoardRequest&) { return BoardAction::ignore(); };
        case SilentCase::Answers::FirstInfo:
            return [answered = false](const BoardRequest& r) mutable {
                if (r.op == static_cast<uint8_t>(vboard::wire::Op::Info) && !answered) {
                    answered = true;
                    return infoAnswer();
                }
                return BoardAction::ignore();
            };
        case SilentCase::Answers::Info:
            break;
    }
    return infoThenSilent();
}

class SilentBoard : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentBoard, EveryItemEndsWithinSecondsAndTheProgramLeaves) {
    const SilentCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("app.bin"), std::vector<uint8_t>(2048, 0x11));
    FakeBoard board(dir.file("silent.sock"), policyFor(c.answers));
    std::vector<Step> steps;
    if (c.answers == SilentCase::Answers::Nothing) {
        steps.push_back({c.bus, "Error: No free ports. \r\nExiting \r\n"});
    } else if (c.answers == SilentCase::Answers::FirstInfo) {
        steps.push_back({c.bus,
                         "Total QVTBRIDGE devices: 1 \r\n Device version:  \r\n "
                         "What is the port used for bridging? Press 0 - I2C, 1 - SPI\r\n" +
                             c.exitText});
    } else {
        steps.push_back({c.bus, startupText()});
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        steps.push_back({"x\nx\n", ""});
    }
    const auto start = std::chrono::steady_clock::now();
    const SessionResult r = runSession(board.socketPath(), dir.path(), steps, kBoundMs);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_LT(tookMs, kBoundMs);
    EXPECT_EQ(count(r.errors, "does not answer"), c.lossReports) << r.errors;
    EXPECT_EQ(r.output.find("done!"), std::string::npos);
    EXPECT_EQ(r.output.find("res 0x"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PromptLevels, SilentBoard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SilentCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace e2e

// hostemu's firmware-update menu against a factory image with a key (the secure boot loader
// variant, its installed key and a factory application) on the virtual board: the variant finds
// the host's bus, hostemu's PROBE names the pins, and the image that `sblimage -e` encrypted with
// the same key goes up by blocks, is decrypted into flash, checks out and runs after BOOT.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fw_text.h"

namespace e2e {
namespace {

constexpr uint32_t kAppBase = 0x2000;
constexpr uint8_t kLedBlue = 47;   // P1_15
constexpr uint8_t kIrqPin = 0x13;  // P0_19, the IRQ pin of hostemu's board 0

uint64_t spiOverruns(vboard::BoardClient& board) {
    const auto c = board.counters();
    return c.at("spi0Overruns") + c.at("spi1Overruns");
}

// Runs sblimage with `args`; fails the test on a status other than `want`.
void sblimage(const std::vector<std::string>& args, int want = 0) {
    std::string err;
    const int st = vboard::runToExit(sblimagePath(), args, err);
    ASSERT_EQ(st, want) << "sblimage " << args.front() << ": " << err;
}

// The factory application: the example image with its pin setup changed to "wait for BOOT"
// (img_type 1), no host interface named (ifSel 0) and the board's IRQ pin (P0_19), so that after
// programming the variant stays resident, detects the host's bus instead of starting the image or
// serving the header's SPI, and answers its first request on the IRQ line.
std::vector<uint8_t> waitingFactoryApp() {
    std::vector<uint8_t> app = readFile(firmwarePath("sblapp_spi_var.bin"));
    app.at(0x104) = 1;
    app.at(0x105) = 0;
    app.at(0x106) = kIrqPin;
    uint8_t x = 0;
    for (size_t i = 0x104; i < 0x10B; ++i) {
        x ^= app[i];
    }
    app.at(0x10B) = x;
    return app;
}

struct Wiring {
    const char* name;
    bool i2c;  // hostemu's bus choice: 0 - I2C, 1 - SPI
    std::vector<std::string> args;
};

// The bridge's lines on the pins of hostemu's board 0 PROBE record (SCK P1_3, MOSI P0_12,
// MISO P0_13, SSEL P0_14, IRQ P0_19), or on the I2C0 or I2C1 slave's pins.
const Wiring kWirings[] = {
    {"Spi0", false, {"--spi", "P1_3,P0_12,P0_13,P0_14", "--irq", "P0_19"}},
    {"I2c0", true, {"--i2c", "P0_14,P0_7", "--irq", "P0_19"}},
    {"I2c1", true, {"--i2c", "P0_17,P0_18", "--irq", "P0_19"}},
};

void PrintTo(const Wiring& w, std::ostream* os) {
    *os << w.name;
}

class FwVariant : public ::testing::TestWithParam<Wiring> {
  protected:
    FwVariant() {
        sblimage({"-g", dir_.file("key.bin")}, 255);  // key generation ends the run with -1
        writeFile(dir_.file("factory_app.bin"), waitingFactoryApp());
        sblimage(
            {"-f", dir_.file("key.bin"), dir_.file("factory_app.bin"), dir_.file("factory.bin")});
        sblimage(
            {"-e", dir_.file("key.bin"), firmwarePath("sblapp_spi_var.bin"), dir_.file("enc.bin")});
        stamp(firmwarePath("sblapp_spi_var.bin"), dir_.file("plain.bin"));
        std::vector<std::string> args = {"--flash", dir_.file("factory.bin")};
        const auto fast = qvt_board::fastFlashArgs(false);
        args.insert(args.end(), fast.begin(), fast.end());
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        board_ = std::make_unique<vboard::BoardProcess>(vboardPath(), args);
    }

    void TearDown() override {
        if (board_) {
            expectNoFirmwareFaults(*board_, verdict_);
        }
    }

    TempDir dir_;
    std::unique_ptr<vboard::BoardProcess> board_;
    qvt_test::FaultVerdict verdict_;
};

TEST_P(FwVariant, ProbeEncryptedUploadCheckAndBoot) {
    ASSERT_TRUE(board_);
    const std::vector<uint8_t> plain = readFile(dir_.file("plain.bin"));
    const std::vector<uint8_t> encrypted = readFile(dir_.file("enc.bin"));
    ASSERT_EQ(encrypted.size(), plain.size());
    ASSERT_NE(encrypted, plain);
    const std::vector<Step> start = {{GetParam().i2c ? "0\n" : "1\n", startupText()},
                                     enterFwMenu(kAppBase)};
    const Step who = {"7\n", "res 0x55 0xa0 0x0 0x0 \r\n"};
    const std::vector<Step> probe = {{"0\n", probePrompt()},
                                     {"0\n", "\r\nres 0x55 0xa5 0x0 0x0 \r\n"}};
    // First session: the variant finds the bus. On I2C the first request is WHO_AM_I, answered
    // on the header's IRQ pin; then the PROBE names the board's pins. On SPI the PROBE, sent
    // until answered, also carries the traffic detection needs, and then names MISO.
    std::vector<Step> found = start;
    if (GetParam().i2c) {
        found.push_back(who);
        found.insert(found.end(), probe.begin(), probe.end());
    } else {
        found.insert(found.end(), probe.begin(), probe.end());
        found.push_back(who);
    }
    found.push_back({"x\nx\n", ""});
    const SessionResult first = runSession(board_->socketPath(), dir_.path(), found);
    EXPECT_EQ(first.exitStatus, 0) << first.errors;
    EXPECT_EQ(first.output, first.expected);
    vboard::BoardClient board(board_->socketPath());
    const uint64_t detectionOverruns = spiOverruns(board);
    if (detectionOverruns != 0) {
        verdict_.allow("spi0Overruns",
                       "hostemu repeats its PROBE every millisecond; a selection that arrives "
                       "while the variant turns from detection to serving SPI overruns and is "
                       "passed over (checked below: none once it serves)");
    }

    // Second session on the variant now serving: the encrypted upload, check and boot.
    std::vector<Step> update = start;
    update.insert(update.end(), {
                                    who,
                                    {"1\n", "Input file name: "},
                                    {"enc.bin\n", "done!\r\n"},
                                    // The check runs over the decrypted flash.
                                    {"a\n", "resp 0x0004a455 crc: 0x00000000 \r\n"},
                                    // The application starts instead of answering.
                                    {"b\n", "Timeout!\r\n"},
                                    {"x\nx\n", ""},
                                });
    const SessionResult r = runSession(board_->socketPath(), dir_.path(), update);
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(spiOverruns(board), detectionOverruns) << "no SPI overrun while the variant serves";

    EXPECT_EQ(board.flashRead(kAppBase, static_cast<uint32_t>(plain.size())), plain)
        << "slot 1 holds the decrypted image";
    const std::vector<uint8_t> factory = readFile(dir_.file("factory.bin"));
    EXPECT_EQ(board.flashRead(0, kAppBase), slice(factory, 0, kAppBase))
        << "boot loader and key area unchanged";

    // The blue LED toggles while the application runs.
    const size_t before = pinLevels(board, kLedBlue).size();
    board.run(30'000'000);
    const std::vector<bool> levels = pinLevels(board, kLedBlue);
    ASSERT_GE(levels.size(), before + 4) << "LED changes in the board's record";
    for (size_t i = before + 1; i < levels.size(); ++i) {
        EXPECT_NE(levels[i], levels[i - 1]) << "change " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, FwVariant, ::testing::ValuesIn(kWirings),
                         [](const ::testing::TestParamInfo<Wiring>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e

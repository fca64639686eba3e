// The service loop with the real SPI transport, driven by the chip model's SPI master. After an
// unanswered request the next selection is passed over; the service loop re-arms the transport
// after it, so the selection after that is received from the buffer's start and taken as sent.
#include <functional>

#include "chip_fixture.h"
#include "sbl_state.h"
#include "sl_hostif.h"
#include "sl_main.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ServiceLoopSpiTest : public qvt_test::ChipFixture {
  protected:
    void SetUp() override {
        ChipFixture::SetUp();
        qvt_test::clearBootLoaderState();
        qvt_test::startHostInterface();  // as main does before it enters the service loop
        chip().clearPinRecord();
    }

    // How often the boot loader asserted the IRQ line (high-to-low changes of P0_14).
    int irqAssertions() {
        int n = 0;
        for (const chip::PinChange& c : chip().pinRecord()) {
            n += c.pin == 14 && !c.level;
        }
        return n;
    }

    struct Seen {
        std::vector<Bytes> miso;  // what each selection read
    };

    // Runs the service loop while the host makes one selection per entry, back to back; each
    // selection leaves the boot loader time to finish the last one before the first clock.
    Seen selections(const std::vector<Bytes>& mosi) {
        chip::SpiTiming timing;
        timing.leadNs = 200000;
        Seen seen;
        size_t next = 0;
        uint64_t doneAt = UINT64_MAX;
        std::function<void()> startNext = [&] {
            chip().spiMasterTransfer(
                kSpi0Wiring, mosi[next++], 1000000,
                [&](const chip::SpiResult& r) {
                    qvt_test::noteSelection(verdict, r);
                    seen.miso.push_back(r.rx);
                    if (next < mosi.size()) {
                        startNext();
                    } else {
                        doneAt = chip().now() + 3000;
                        hal::setCycleBudget(doneAt);
                    }
                },
                timing);
        };
        startNext();
        const qvt_test::RunResult run =
            runUntil([&] { return chip().now() >= doneAt; }, [] { hostIfTransportServe(); });
        EXPECT_EQ(run.end, qvt_test::RunEnd::Done);
        EXPECT_EQ(seen.miso.size(), mosi.size());
        return seen;
    }
};

TEST_F(ServiceLoopSpiTest, RequestAndReadAlternate) {
    const Seen s = selections({{SH_CMD_GET_VERSION}, Bytes(6, 0)});
    ASSERT_EQ(s.miso.size(), 2u);
    EXPECT_EQ(s.miso[1], (Bytes{0x55, 0xA1, 0x02, 0x00, 0x00, 0x03}));
    EXPECT_EQ(irqAssertions(), 1);
    EXPECT_TRUE(chip().pinLevel(14)) << "released by the read";
}

TEST_F(ServiceLoopSpiTest, SelectionAfterAnUnansweredRequestIsPassedOver) {
    struct Case {
        const char* what;
        Bytes third;
        Bytes response;
    };
    const Case cases[] = {
        // The host repeats the passed-over request: both copies are alike, it is answered.
        {"repeat of the passed-over WHO_AM_I", {SH_CMD_WHO_AM_I}, {0x55, 0xA0, 0x00, 0x00}},
        // Another request is taken as sent: the passed-over selection re-armed the receiver,
        // so the request does not land behind the passed-over byte.
        {"GET_VERSION after the passed-over WHO_AM_I",
         {SH_CMD_GET_VERSION},
         {0x55, 0xA1, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const Seen s =
            selections({{0xAE}, {SH_CMD_WHO_AM_I}, c.third, Bytes(c.response.size(), 0)});
        ASSERT_EQ(s.miso.size(), 4u);
        EXPECT_EQ(s.miso[3], c.response);
        // No IRQ for the unanswered request nor for the passed-over one.
        EXPECT_EQ(irqAssertions(), 1);
    }
}

}  // namespace

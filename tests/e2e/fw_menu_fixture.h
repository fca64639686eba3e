// Fixture of the firmware-update menu sessions: a boot loader image on a board process and a
// working directory for hostemu's files; each session bridges over the image's bus, enters the
// menu at the application base and leaves both menus at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fault_verdict.h"

namespace e2e {

class FwMenuTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kAppBase = 0x2000;

    // `image`: the boot loader image in build/firmware; `i2c`: bridging over I2C, else SPI.
    FwMenuTest(const std::string& image, bool i2c);

    // Start-up and menu entry, `steps`, then "x" out of both menus; expects exit status 0.
    SessionResult run(const std::vector<Step>& steps);

    // The board's fault counters at the end of the test; see verdict_.
    void TearDown() override;

    TempDir dir_;
    vboard::BoardProcess board_;
    // Checked at tear-down; a test that provokes a fault counter names it here.
    qvt_test::FaultVerdict verdict_;

  private:
    bool i2c_;
};

}  // namespace e2e

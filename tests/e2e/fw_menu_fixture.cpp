/*
 * Wraps a test's menu steps in the start-up and exit steps and runs them as one session against
 * the board.
 */
#include "fw_menu_fixture.h"

namespace e2e {

FwMenuTest::FwMenuTest(const std::string& image, bool i2c)
    : board_(vboardPath(), firmwareBoardArgs(image, i2c)), i2c_(i2c) {}

SessionResult FwMenuTest::run(const std::vector<Step>& steps) {
    std::vector<Step> all = {{i2c_ ? "0\n" : "1\n", startupText()}, enterFwMenu(kAppBase)};
    all.insert(all.end(), steps.begin(), steps.end());
    all.push_back({"x\nx\n", ""});
    SessionResult r = runSession(board_.socketPath(), dir_.path(), all);
    // Not fatal, so the caller still gets the output to compare.
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    return r;
}

void FwMenuTest::TearDown() {
    expectNoFirmwareFaults(board_, verdict_);
}

}  // namespace e2e

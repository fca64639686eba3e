// hostemu's start-up paths: no bridge device, a bus choice other than 0 or 1, a letter at the
// bus prompt.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

TEST(Startup, NoBoardOnTheSocket) {
    TempDir dir;
    const SessionResult r = runSession(dir.file("nobody.sock"), dir.path(),
                                       {{"1\n", "Error: No free ports. \r\nExiting \r\n"}});
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0);
}

class StartupOnBoard : public ::testing::Test {
  protected:
    StartupOnBoard() : board_(vboardPath(), {"--sensor-hub"}) {}
    TempDir dir_;
    vboard::BoardProcess board_;
};

TEST_F(StartupOnBoard, InvalidPortChoices) {
    for (const char* choice : {"2\n", "-1\n", "99999\n"}) {
        SCOPED_TRACE(choice);
        const SessionResult r =
            runSession(board_.socketPath(), dir_.path(),
                       {{choice, startupText() + "Invalid Port\r\nExiting \r\n"}});
        EXPECT_EQ(r.output, r.expected);
        EXPECT_EQ(r.exitStatus, 0);
    }
}

// A letter keeps the bus at 0: the I2C port is open and the probe goes over I2C.
TEST_F(StartupOnBoard, LetterAtTheBusPromptSelectsI2c) {
    const SessionResult r = runSession(board_.socketPath(), dir_.path(),
                                       {{"q\n", startupText()},
                                        {"r\n", "Probing sensor hub @ 0x18 on I2C bus.\r\n 5A\r\n"},
                                        {"x\n", ""}});
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0);
}

// The console ends cleanly when its input ends without 'x'.
TEST_F(StartupOnBoard, EndOfInputEndsTheConsole) {
    const SessionResult r = runSession(board_.socketPath(), dir_.path(), {{"0\n", startupText()}});
    EXPECT_EQ(r.output, r.expected);
    EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
}  // namespace e2e

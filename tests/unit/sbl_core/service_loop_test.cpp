// The service loop with a scripted polling step: each step may complete one bus transfer. The
// loop takes the transfer after a processed request as the host's read of the response, so a
// request sent straight after an unanswered one is passed over.
#include <deque>
#include <optional>

#include "core_fixture.h"
#include "sl_hostif.h"

namespace coretest {
namespace {

struct ScriptDone {};

// One polling step of the fake transport: nothing, or a completed transfer of these bytes.
std::deque<std::optional<Bytes>> g_script;
// The response buffer as it stood at each completed transfer (what the host would read).
std::vector<Bytes> g_seenResponses;
int g_polls;

void scriptedPoll(int busNum) {
    EXPECT_EQ(busNum, 3);
    ++g_polls;
    if (g_script.empty()) {
        throw ScriptDone{};
    }
    std::optional<Bytes> t = g_script.front();
    g_script.pop_front();
    if (!t) {
        return;
    }
    g_seenResponses.push_back(Bytes(sendBuff.buffer, sendBuff.buffer + sendBuff.bytes));
    std::copy(t->begin(), t->end(), recvBuff.buffer);
    recvBuff.bytes = static_cast<uint32_t>(t->size());
    buffXferPending = 1;
}

class ServiceLoopTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_script.clear();
        g_seenResponses.clear();
        g_polls = 0;
    }
    void run() { EXPECT_THROW(runHostIfServiceLoop(scriptedPoll, 3), ScriptDone); }
};

const Bytes kWho = {SH_CMD_WHO_AM_I};
const Bytes kVersion = {SH_CMD_GET_VERSION};
const Bytes kRead = {};  // the host's read: its bytes are not looked at

TEST_F(ServiceLoopTest, RequestAndReadAlternate) {
    g_script = {std::nullopt, kWho, std::nullopt, std::nullopt, kRead, kVersion, kRead};
    run();
    EXPECT_EQ(g_polls, 8);
    ASSERT_EQ(g_seenResponses.size(), 4u);
    EXPECT_EQ(g_seenResponses[1], (Bytes{0x55, 0xA0, 0, 0})) << "the read after WHO_AM_I";
    EXPECT_EQ(g_seenResponses[3], (Bytes{0x55, 0xA1, 2, 0, 0, 3})) << "after GET_VERSION";
}

TEST_F(ServiceLoopTest, TransferAfterAProcessedRequestIsNeverInterpreted) {
    // The "read" carries a RESET code: it must not reset.
    g_script = {kWho, Bytes{SH_CMD_RESET}, kVersion, kRead};
    run();
    ASSERT_EQ(g_seenResponses.size(), 4u);
    EXPECT_EQ(g_seenResponses[1], (Bytes{0x55, 0xA0, 0, 0}));
    EXPECT_EQ(g_seenResponses[2], (Bytes{0x55, 0xA0, 0, 0})) << "the RESET code was not run";
    EXPECT_EQ(g_seenResponses[3], (Bytes{0x55, 0xA1, 2, 0, 0, 3}));
}

TEST_F(ServiceLoopTest, RequestAfterAnUnansweredOneIsPassedOver) {
    // 0xAE is not accepted; the WHO_AM_I that follows is taken as the read and lost; the
    // GET_VERSION after it is processed.
    g_script = {Bytes{0xAE}, kWho, kVersion, kRead};
    run();
    ASSERT_EQ(g_seenResponses.size(), 4u);
    EXPECT_TRUE(g_seenResponses[1].empty()) << "no response to 0xAE";
    EXPECT_TRUE(g_seenResponses[2].empty()) << "WHO_AM_I not answered before GET_VERSION came";
    EXPECT_EQ(g_seenResponses[3], (Bytes{0x55, 0xA1, 2, 0, 0, 3}));
}

TEST_F(ServiceLoopTest, ResetLeavesTheLoop) {
    g_script = {kWho, kRead, Bytes{SH_CMD_RESET}, kVersion};
    EXPECT_THROW(runHostIfServiceLoop(scriptedPoll, 3), hal::ResetRequested);
    EXPECT_EQ(g_script.size(), 1u) << "nothing polled after the reset";
}

TEST_F(ServiceLoopTest, PendingFlagIsReadAndCleared) {
    buffXferPending = 1;
    EXPECT_TRUE(hostIfPacketPending());
    EXPECT_EQ(buffXferPending, 0);
    EXPECT_FALSE(hostIfPacketPending());
    buffXferPending = 5;
    EXPECT_TRUE(hostIfPacketPending());
}

}  // namespace
}  // namespace coretest

// The console-input reader: "%d" numbers, lines, dropped lines and the end of input.
#include <gtest/gtest.h>

#include <sstream>

#include "console_input.h"

namespace {

struct IntCase {
    const char* input;
    bool ok;
    int32_t value;
    const char* rest;  // what a following getChar sequence sees
};

TEST(ConsoleInputTest, ReadIntFollowsDecimalRulesAndDropsRefusedLines) {
    const IntCase cases[] = {
        {"42\n", true, 42, "\n"},
        {"  \n\n  -17 x\n", true, -17, " x\n"},
        {"+5\n", true, 5, "\n"},
        {"2147483647\n", true, 2147483647, "\n"},
        {"-2147483648\n", true, INT32_MIN, "\n"},
        {"2147483648\nq", false, 0, "q"},  // beyond 32 bits
        {"abc\nq", false, 0, "q"},         // letters never reach the menu as keys
        {"12abc\nq", false, 0, "q"},       // a number must end at a blank
        {"-\nq", false, 0, "q"},
        {"0x10\nq", false, 0, "q"},
        {"7", true, 7, ""},  // the end of input ends the number
        {"", false, 0, ""},
        {"   \n", false, 0, ""},
    };
    for (const IntCase& c : cases) {
        std::istringstream s(c.input);
        ConsoleInput in(s);
        const auto v = in.readInt();
        EXPECT_EQ(v.has_value(), c.ok) << c.input;
        if (c.ok && v) {
            EXPECT_EQ(*v, c.value) << c.input;
        }
        std::string rest;
        for (int ch = in.getChar(); ch != EOF; ch = in.getChar()) {
            rest.push_back(static_cast<char>(ch));
        }
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

TEST(ConsoleInputTest, ReadLineKeepsAtMostMaxCharsAndDropsTheRest) {
    std::istringstream s("firmware.bin\r\n\n0123456789abc\nlast");
    ConsoleInput in(s);
    auto a = in.readLine(255);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "firmware.bin");
    EXPECT_FALSE(a->tooLong);
    auto b = in.readLine(255);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text, "");
    auto c = in.readLine(9);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->text, "012345678");
    EXPECT_TRUE(c->tooLong);
    auto d = in.readLine(9);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, "last");
    EXPECT_FALSE(in.readLine(9));
    EXPECT_TRUE(in.atEnd());
}

TEST(ConsoleInputTest, DropLineAndDiscardPending) {
    // After a key, discardPending drops the rest of its line; at a line start it drops nothing.
    std::istringstream s("0 junk\n1\n2\n");
    ConsoleInput in(s);
    EXPECT_EQ(in.getChar(), '0');
    in.discardPending();
    EXPECT_EQ(in.getChar(), '1');
    EXPECT_EQ(in.getChar(), '\n');
    in.discardPending();
    EXPECT_EQ(in.getChar(), '2');
    in.dropLine();
    EXPECT_EQ(in.getChar(), EOF);
}

TEST(ConsoleInputTest, EndOfInputIsStickyForEveryRead) {
    std::istringstream s("x");
    ConsoleInput in(s);
    EXPECT_EQ(in.getChar(), 'x');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in.getChar(), EOF);
        EXPECT_FALSE(in.readInt());
        EXPECT_FALSE(in.readLine(10));
        in.dropLine();
        in.discardPending();
        EXPECT_TRUE(in.atEnd());
    }
}

}  // namespace

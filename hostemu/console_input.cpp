/*
 * Characters are read through getChar and peekChar, which share a sticky end flag, and the number
 * and line readers are built on these two. getChar also remembers the last character consumed,
 * which is how discardPending knows whether a line is still partly unread.
 */
#include "console_input.h"

#include <limits>

namespace {

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int ConsoleInput::getChar() {
    if (ended_) {
        return EOF;
    }
    const int c = in_.get();
    if (c == std::char_traits<char>::eof()) {
        ended_ = true;
        return EOF;
    }
    // Going through unsigned char keeps a byte such as 0xFF apart from the negative EOF.
    lastChar_ = static_cast<unsigned char>(c);
    return lastChar_;
}

int ConsoleInput::peekChar() {
    if (ended_) {
        return EOF;
    }
    const int c = in_.peek();
    if (c == std::char_traits<char>::eof()) {
        ended_ = true;
        return EOF;
    }
    return static_cast<unsigned char>(c);
}

std::optional<int32_t> ConsoleInput::readInt() {
    while (isBlank(peekChar())) {
        getChar();
    }
    if (peekChar() == EOF) {
        return std::nullopt;
    }
    bool negative = false;
    if (peekChar() == '+' || peekChar() == '-') {
        negative = getChar() == '-';
    }
    int64_t value = 0;
    bool anyDigit = false;
    bool overflow = false;
    // The limit is one higher for negative input: -2147483648 is accepted, while 2147483648 is
    // refused.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    while (isDigit(peekChar())) {
        anyDigit = true;
        value = value * 10 + (getChar() - '0');
        if (value > limit) {
            overflow = true;
            value = limit;  // keep consuming digits without growing
        }
    }
    // Looking at the next character may set the end flag, so atEnd() can be true although a valid
    // number is returned.
    const int next = peekChar();
    if (!anyDigit || overflow || (next != EOF && !isBlank(next))) {
        dropLine();
        return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// An empty line gives a Line with empty text; nullopt is kept for the end of input.
std::optional<ConsoleInput::Line> ConsoleInput::readLine(size_t maxChars) {
    if (peekChar() == EOF) {
        return std::nullopt;
    }
    Line line;
    for (int c = getChar(); c != EOF && c != '\n'; c = getChar()) {
        if (line.text.size() < maxChars) {
            line.text.push_back(static_cast<char>(c));
        } else {
            line.tooLong = true;
        }
    }
    if (!line.text.empty() && line.text.back() == '\r' && !line.tooLong) {
        line.text.pop_back();
    }
    return line;
}

void ConsoleInput::dropLine() {
    for (int c = getChar(); c != EOF && c != '\n'; c = getChar()) {
    }
}

void ConsoleInput::discardPending() {
    // When the last character consumed was a newline there is nothing left to drop, and reading on
    // would swallow or wait for the next line.
    if (lastChar_ != '\n') {
        dropLine();
    }
}

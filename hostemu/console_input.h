// The one reader of console input. Every prompt of the host emulator goes through it, so keys,
// decimal numbers and lines follow one set of rules:
//  - getChar(): the next character, or EOF once the input has ended. The end is sticky: after
//    it, every read returns at once, so no loop spins waiting on a closed input.
//  - readInt(): a "%d" number: leading blanks and newlines skipped, an optional sign, decimal
//    digits, within the 32-bit range, followed by a blank, a newline or the end of input. The
//    character after the number stays unread. Input that is not such a number is refused and
//    the rest of its line is dropped, so its letters are never taken as menu keys.
//  - readLine(maxChars): one line without its newline (and a carriage return before it); the
//    first maxChars characters are kept, the rest of the line is dropped and flagged.
//  - dropLine(): reads and drops one line (the rest of the line a key was typed on).
//  - discardPending(): drops what is left of the line being typed, if anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <optional>
#include <string>

class ConsoleInput {
  public:
    explicit ConsoleInput(std::istream& in) : in_(in) {}

    struct Line {
        std::string text;
        bool tooLong = false;  // the line had more than maxChars characters
    };

    int getChar();
    std::optional<int32_t> readInt();
    std::optional<Line> readLine(size_t maxChars);
    void dropLine();
    void discardPending();
    bool atEnd() const { return ended_; }

  private:
    int peekChar();

    std::istream& in_;
    bool ended_ = false;
    int lastChar_ = '\n';  // as if at the start of a line
};

// Console output of the host emulator. print() carries the program's own messages to the
// standard output; error() carries additional diagnostics to the standard error stream so that
// they never change the program's output. Both may be called from the console and the capture
// thread; each call is written as a whole.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

class ConsoleOutput {
  public:
    virtual ~ConsoleOutput() = default;

    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  protected:
    virtual void writeOut(std::string_view text) = 0;
    virtual void writeErr(std::string_view text) = 0;

  private:
    using Sink = void (ConsoleOutput::*)(std::string_view);
    void formatTo(Sink sink, const char* fmt, va_list args);

    std::mutex mutex_;
};

// Writes to two stdio streams, flushing after every message so that prompts appear at once.
class StdioOutput final : public ConsoleOutput {
  public:
    StdioOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  protected:
    void writeOut(std::string_view text) override;
    void writeErr(std::string_view text) override;

  private:
    std::FILE* out_;
    std::FILE* err_;
};

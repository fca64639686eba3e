/*
 * Each message is formatted into a string first and then handed, under the mutex, to the virtual
 * writer of the chosen stream. print and error differ only in the member pointer they pass to
 * formatTo.
 */
#include "console_output.h"

#include <cstdarg>
#include <string>

namespace {

std::string formatText(const char* fmt, va_list args) {
    // The measuring call uses up its argument list, so it works on a copy and args stays fresh for
    // the second call. The extra byte allocated is for the terminating zero, which the resize cuts
    // off again.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

}  // namespace

void ConsoleOutput::print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    formatTo(&ConsoleOutput::writeOut, fmt, args);
    va_end(args);
}

void ConsoleOutput::error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    formatTo(&ConsoleOutput::writeErr, fmt, args);
    va_end(args);
}

// Formats outside the lock; the lock keeps messages of different threads whole.
void ConsoleOutput::formatTo(Sink sink, const char* fmt, va_list args) {
    const std::string text = formatText(fmt, args);
    std::lock_guard lock(mutex_);
    (this->*sink)(text);
}

void StdioOutput::writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void StdioOutput::writeErr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

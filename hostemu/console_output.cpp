#include "console_output.h"

#include <cstdarg>
#include <string>

namespace {

std::string formatText(const char* fmt, va_list args) {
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
    const std::string text = formatText(fmt, args);
    va_end(args);
    std::lock_guard lock(mutex_);
    writeOut(text);
}

void ConsoleOutput::error(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = formatText(fmt, args);
    va_end(args);
    std::lock_guard lock(mutex_);
    writeErr(text);
}

void StdioOutput::writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

void StdioOutput::writeErr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

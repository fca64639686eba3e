// File names typed at the console and the binary files behind them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host_env.h"

inline constexpr size_t HOST_FILE_NAME_MAX = 255;

// Drops the rest of the current input line, prints the prompt and reads a file name (at most
// HOST_FILE_NAME_MAX characters; longer names are refused when opened). Empty when the input
// has ended.
std::optional<std::string> promptFileName(HostEnv& env, const char* prompt);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for binary reading, with its length. Empty (after printing the
// open-failure message) when the name is too long, is not a regular file or cannot be opened.
struct InputFile {
    FilePtr file;
    uint64_t length = 0;
};
std::optional<InputFile> openInputFile(HostEnv& env, const std::string& name);

// A file created or truncated for binary writing; empty after the open-failure message.
FilePtr createOutputFile(HostEnv& env, const std::string& name);

// Reads up to count bytes; returns how many arrived.
size_t readBytes(std::FILE* f, uint8_t* buffer, size_t count);

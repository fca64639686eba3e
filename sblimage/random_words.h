// Words from the operating system's cryptographically strong random source.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills `count` words. Returns false (errno set) when the source fails; there is no fallback.
bool randomWords(uint32_t* words, size_t count);

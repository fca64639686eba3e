/*
 * Fills the caller's words with random bytes by asking the system until none are left to fill.
 */
#include "random_words.h"

#include <cerrno>
#include <sys/random.h>

bool randomWords(uint32_t* words, size_t count) {
    auto* out = reinterpret_cast<unsigned char*>(words);
    size_t left = count * sizeof(uint32_t);
    while (left > 0) {
        const ssize_t got = getrandom(out, left, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // getrandom may deliver fewer bytes than asked for, so the next round continues behind
        // them.
        out += got;
        left -= static_cast<size_t>(got);
    }
    return true;
}

#pragma once

#include <cstdint>
#include <cstring>

// Category files are mostly ASCII digits and separators: the first byte at
// or after p, taken eight bytes at a time, that may not be ASCII. The bytes
// before the result are all ASCII; those from it on have not been looked at
// beyond the word that stopped the run.
inline const unsigned char* skipAsciiWords(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080u)
            break;
        p += 8;
    }
    return p;
}

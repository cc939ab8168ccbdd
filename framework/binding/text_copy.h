// Bounded text copy for buffers handed to the host.
#pragma once

#include <cstddef>

namespace mpc {

// Copies at most `maxChars` characters of `src` (null counts as empty) and
// always terminates: writes at most maxChars + 1 bytes.
inline void copyText(char* dst, const char* src, std::size_t maxChars) noexcept {
    std::size_t n = 0;
    if (src != nullptr) {
        while (n < maxChars && src[n] != '\0') {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = '\0';
}

}  // namespace mpc

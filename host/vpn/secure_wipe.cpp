/*
 * Zeroes text through volatile writes, first growing it to its capacity, which reallocates nothing
 * and exposes leftover bytes.
 */
#include "secure_wipe.h"

#include <cstddef>

namespace quorix::vpn {

void WipeBytes(std::span<char> bytes) {
    volatile char* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

void WipeText(std::string& text) {
    text.resize(text.capacity());
    WipeBytes(text);
    text.clear();
}

}  // namespace quorix::vpn

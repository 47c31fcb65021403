// Overwrites memory with zero bytes in a way the optimiser may not drop.
// Messages on the channels can carry secrets (the runtime configuration
// holds node credentials), so their buffers are wiped once handled.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorix::toolkit {

inline void SecureZero(void* data, std::size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

template <typename T>
void SecureZero(std::vector<T>& buffer) {
    if (!buffer.empty()) SecureZero(buffer.data(), buffer.size() * sizeof(T));
}

inline void SecureZero(std::string& text) {
    if (!text.empty()) SecureZero(text.data(), text.size());
}

}  // namespace quorix::toolkit

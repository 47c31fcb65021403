// A connected, blocking byte stream: what the control pipe frames travel on.
#pragma once

#include "error.h"

#include <cstddef>
#include <span>

namespace quorix::vpn::os {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Moves at least one byte and returns how many; 0 means the call failed
    // or the other end closed, with the reason in `error`.
    virtual std::size_t readSome(std::span<char> buffer, ErrorCode& error) = 0;
    virtual std::size_t writeSome(std::span<const char> bytes, ErrorCode& error) = 0;
};

}  // namespace quorix::vpn::os

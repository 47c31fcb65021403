// The operating system's preferred cryptographically secure random source.
#pragma once

#include <cstdint>
#include <span>

namespace quorix::vpn::os {

// Fills every byte or returns false; never a weaker fallback.
bool FillSystemRandom(std::span<std::uint8_t> bytes);

}  // namespace quorix::vpn::os

// Durations written the way the runtime's configuration writes them
// ("3m", "30s", "1h30m", "500ms").
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quorix::runtime_stub {

// Parses a sequence of decimal numbers each followed by a unit (ns, us, µs,
// ms, s, m, h). Returns nothing for empty, signed or malformed text.
std::optional<std::chrono::milliseconds> parseGoDuration(std::string_view text);

}  // namespace quorix::runtime_stub

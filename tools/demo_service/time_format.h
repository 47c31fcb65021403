#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// ISO 8601 in UTC with a "Z" designator, whole seconds ("2025-03-05T10:00:00Z").
std::string isoUtc(TimePoint time);

// Whole seconds since the Unix epoch; the state file keeps times in this form.
std::int64_t epochSeconds(TimePoint time);
TimePoint fromEpochSeconds(std::int64_t seconds);

}  // namespace demo

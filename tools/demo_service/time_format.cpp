/*
 * Converts system clock times to UTC text, and to whole epoch seconds and back.
 */
#include "time_format.h"

#include <ctime>

namespace demo {

std::string isoUtc(TimePoint time) {
  const std::time_t seconds = Clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::int64_t epochSeconds(TimePoint time) {
  // The cast drops the fraction towards zero: 1.9 s gives 1, and -1.9 s gives -1.
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

TimePoint fromEpochSeconds(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

}  // namespace demo

/*
 * Reads a duration from left to right as number and unit pairs and sums them in milliseconds as a
 * double. "1h30m" gives 1 × 3,600,000 + 30 × 60,000 = 5,400,000.
 */
#include "go_duration.h"

#include <array>
#include <cctype>
#include <utility>

namespace quorix::runtime_stub {

namespace {

// Longer units first so that "ms" is not read as "m" followed by "s".
constexpr std::array<std::pair<std::string_view, double>, 7> kUnitsInMs{{
    {"ns", 1e-6},
    {"us", 1e-3},
    {"\xC2\xB5s", 1e-3},  // µs
    {"ms", 1.0},
    {"h", 3'600'000.0},
    {"m", 60'000.0},
    {"s", 1'000.0},
}};

}  // namespace

std::optional<std::chrono::milliseconds> parseGoDuration(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Zero is the one number accepted without a unit; "5" finds no unit after its digit and is
    // refused.
    if (text == "0") {
        return std::chrono::milliseconds{0};
    }
    double totalMs = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t numberStart = pos;
        double whole = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            whole = whole * 10 + (text[pos] - '0');
            ++pos;
        }
        double fraction = 0;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            double scale = 0.1;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
                fraction += (text[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
        }
        // A digit is needed on at least one side of the point, so ".5s" and "5.s" pass but ".s"
        // fails. A sign also ends here, because no digit was read.
        if (pos == numberStart || (pos == numberStart + 1 && text[numberStart] == '.')) {
            return std::nullopt;
        }
        bool matched = false;
        for (const auto& [unit, factor] : kUnitsInMs) {
            if (text.substr(pos, unit.size()) == unit) {
                totalMs += (whole + fraction) * factor;
                pos += unit.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            return std::nullopt;
        }
    }
    // The cast drops any part of a millisecond: "1500us" gives 1 and "500us" gives 0.
    return std::chrono::milliseconds{static_cast<long long>(totalMs)};
}

}  // namespace quorix::runtime_stub

// What a process costs, read from /proc the way `top` and `smem` do: its
// CPU time so far and its proportional set size (shared pages split among
// the processes that map them, so a library every Qt program maps is not
// counted whole against each).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace quorix::bench {

// User plus system time of `pid` in seconds; nothing once it has gone.
inline std::optional<double> cpuSecondsOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; fields count from
    // after its last ')'. utime and stime are fields 14 and 15.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stoull(field);
        if (number == 15) stime = std::stoull(field);
    }
    if (!fields) return std::nullopt;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Name:  <n> kB" line of one of the process's /proc files, in KiB.
inline std::optional<long> kilobytesIn(pid_t pid, const char* file, std::string_view name) {
    std::ifstream input("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(input, line)) {
        if (line.starts_with(name)) return std::stol(line.substr(name.size()));
    }
    return std::nullopt;
}

// Proportional set size. It moves whenever another process starts or stops
// mapping the same libraries, so it suits a snapshot better than growth.
inline std::optional<long> pssKilobytesOf(pid_t pid) { return kilobytesIn(pid, "smaps_rollup", "Pss:"); }

// Resident set size: the process's own pages and every shared page it has
// touched, whoever else maps them; what a leak makes grow.
inline std::optional<long> rssKilobytesOf(pid_t pid) { return kilobytesIn(pid, "status", "VmRSS:"); }

// Resident anonymous memory: heap and other private allocations alone.
inline std::optional<long> anonymousKilobytesOf(pid_t pid) { return kilobytesIn(pid, "status", "RssAnon:"); }

}  // namespace quorix::bench

// The safe diagnostic log shared by the UI process and the elevated helper,
// and the runtime workspace folder. A line holds only a fixed role, a fixed
// stage name and one number: never a configuration, an address, a path or
// the runtime's output.
//
//   2025-01-31T07:05:09Z role=helper stage=pipe_opened error=0
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorix::vpn {

inline constexpr std::string_view kSafeLogFileName = "quorix-vpn-runtime.safe.log";

struct UtcTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

UtcTime CurrentUtcTime();

// The whole line, CR LF included; empty when role or stage is empty or is
// anything but a fixed name (lower-case letters, digits, '_' and '-').
std::string FormatSafeLogLine(const UtcTime& time, std::string_view role, std::string_view stage,
                              std::uint32_t error);

// Appends one line to the log beside the executable with a single write.
// Never fails towards its caller: a line that cannot be written is dropped.
void WriteSafeLog(std::string_view role, std::string_view stage, std::uint32_t error = 0);

// The log file in use; empty when the executable's folder is unknown.
std::filesystem::path SafeLogPath();

// Test harnesses run the UI side inside a test executable; this points its
// log at the folder of the helper under test so both sides share one file.
void SetSafeLogDirectoryOverride(const std::filesystem::path& directory);

// <local application data>/Quorix Vezuzi Vizidu/vpn-runtime; empty when the
// application-data folder cannot be obtained.
std::filesystem::path GetRuntimeWorkspaceDirectory();

// Deletes leftover "quorix-runtime-*.json" files (not folders) from the
// workspace, read-only ones included. Failures are skipped silently.
void DeleteStaleRuntimeConfigs();

}  // namespace quorix::vpn

/*
 * Builds one-line diagnostic records and appends them to a log file, and clears leftover runtime
 * configuration files out of the workspace folder. A write goes from the clock through the
 * formatter to the path lookup, and an empty line or an empty path on the way ends it with nothing
 * written. The directory override is shared between threads, so a mutex guards it.
 */
#include "safe_log.h"

#include "os/files.h"
#include "os/paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace quorix::vpn {

namespace {

std::mutex overrideMutex;
// Callers hold overrideMutex for as long as they use the returned reference.
std::filesystem::path& DirectoryOverride() {
    static std::filesystem::path directory;
    return directory;
}

bool IsFixedName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The shortest match is the 20-character "quorix-runtime-.json": 15 for the prefix and 5 for the
// suffix. Letter case counts.
bool MatchesRuntimeConfigName(const std::string& name) {
    constexpr std::string_view prefix = "quorix-runtime-";
    constexpr std::string_view suffix = ".json";
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace

UtcTime CurrentUtcTime() {
    using namespace std::chrono;
    // One clock reading feeds both the date and the time of day, so the two cannot fall on
    // different sides of midnight.
    const auto now = floor<seconds>(system_clock::now());
    const auto today = floor<days>(now);
    const year_month_day date(today);
    const hh_mm_ss time(now - today);
    return UtcTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   static_cast<int>(time.hours().count()),
                   static_cast<int>(time.minutes().count()),
                   static_cast<int>(time.seconds().count())};
}

std::string FormatSafeLogLine(const UtcTime& time, std::string_view role, std::string_view stage,
                              std::uint32_t error) {
    // The names are written unquoted, so a space, '=' or line break in one would blur the fields
    // or start a second line.
    if (!IsFixedName(role) || !IsFixedName(stage)) return {};
    // A stamp such as 2025-01-31T07:05:09Z takes 20 characters and a terminator; snprintf cuts
    // anything longer to the buffer.
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    std::string line = stamp;
    line += " role=";
    line += role;
    line += " stage=";
    line += stage;
    line += " error=";
    line += std::to_string(error);
    line += "\r\n";
    return line;
}

std::filesystem::path SafeLogPath() {
    {
        std::lock_guard lock(overrideMutex);
        // The path is joined under the lock because the override is read through a reference to
        // the shared object.
        if (!DirectoryOverride().empty()) return DirectoryOverride() / kSafeLogFileName;
    }
    const auto executable = os::ExecutablePath();
    if (executable.empty() || !executable.has_parent_path()) return {};
    return executable.parent_path() / kSafeLogFileName;
}

void SetSafeLogDirectoryOverride(const std::filesystem::path& directory) {
    std::lock_guard lock(overrideMutex);
    DirectoryOverride() = directory;
}

void WriteSafeLog(std::string_view role, std::string_view stage, std::uint32_t error) {
    const auto line = FormatSafeLogLine(CurrentUtcTime(), role, stage, error);
    if (line.empty()) return;
    const auto path = SafeLogPath();
    if (path.empty()) return;
    os::AppendToFile(path, line);
}

std::filesystem::path GetRuntimeWorkspaceDirectory() {
    const auto dataDirectory = os::LocalApplicationDataDirectory();
    if (dataDirectory.empty()) return {};
    return dataDirectory / "Quorix Vezuzi Vizidu" / "vpn-runtime";
}

void DeleteStaleRuntimeConfigs() {
    const auto workspace = GetRuntimeWorkspaceDirectory();
    if (workspace.empty()) return;
    std::error_code error;
    std::filesystem::directory_iterator entries(workspace, error);
    // A workspace that does not exist yet also ends here.
    if (error) return;
    // Incremented by hand: the range-for form throws when a step fails.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        if (!MatchesRuntimeConfigName(entry.path().filename().string())) continue;
        // Links are never followed: a link named like a leftover is removed
        // itself, and its target (any file of the user's) is left alone.
        std::error_code entryError;
        const auto status = entry.symlink_status(entryError);
        if (entryError || std::filesystem::is_directory(status)) continue;
        if (std::filesystem::is_regular_file(status)) {
            // Clears a read-only attribute (Windows) or mode (POSIX) first.
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                         entryError);
        }
        // Tried even when the permission change failed; a failure here leaves the entry in place
        // and the loop goes on.
        std::filesystem::remove(entry.path(), entryError);
    }
}

}  // namespace quorix::vpn

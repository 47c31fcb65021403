// The per-user entry that starts the program with the user's session,
// hidden in the notification area: on Linux an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), on Windows a
// value under HKEY_CURRENT_USER's Run key. Both name the program by its
// absolute path and add kStartHiddenArgument. Qt-free.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::host {

// The one argument of a start with the session: the window starts hidden.
inline constexpr std::string_view kStartHiddenArgument = "--minimized";

class LaunchAtStartup {
public:
    // `program` is the executable that the entry starts (absolute).
    explicit LaunchAtStartup(std::filesystem::path program);

    // Whether the entry is there and not switched off by the desktop's own
    // settings; false when it cannot be read.
    bool isEnabled() const;
    // Adds (for this program) or removes the entry; false when that failed.
    bool setEnabled(bool enabled);

#ifndef _WIN32
    // $XDG_CONFIG_HOME/autostart/app.quorix.vizidu.desktop (an absolute
    // XDG_CONFIG_HOME only, else ~/.config); empty without a home.
    static std::filesystem::path entryPath();
    // The entry for `program`; nothing when its path has characters an
    // Exec line cannot carry (control characters).
    static std::optional<std::string> entryText(const std::filesystem::path& program);
#else
    // The Run key's value name and its data for `program`.
    static const wchar_t* valueName();
    static std::wstring commandLine(const std::filesystem::path& program);
#endif

private:
    std::filesystem::path _program;
};

}  // namespace quorix::host

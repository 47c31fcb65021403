// The XDG autostart entry: a desktop entry in the user's autostart folder,
// which the session starts at log-in.
#include "launch_at_startup.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace quorix::host {
namespace {

constexpr std::string_view kEntryName = "app.quorix.vizidu.desktop";

// One argument of an Exec line, quoted: inside double quotes '"', '`', '$'
// and '\' take a backslash, and the value being a desktop-entry string,
// every backslash is written twice; '%' would start a field code.
std::optional<std::string> quotedExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

LaunchAtStartup::LaunchAtStartup(std::filesystem::path program) : _program(std::move(program)) {}

std::filesystem::path LaunchAtStartup::entryPath() {
    std::filesystem::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        config = std::filesystem::path(home) / ".config";
    }
    return config / "autostart" / kEntryName;
}

std::optional<std::string> LaunchAtStartup::entryText(const std::filesystem::path& program) {
    const auto exec = quotedExecArgument(program.string());
    if (!exec) return std::nullopt;
    // The menu entry's words, without its link handling: this entry only
    // starts the program.
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Version=1.4\n"
         << "Name=Quorix Vezuzi Vizidu\n"
         << "GenericName=VPN-клиент\n"
         << "Comment=Подключение компьютера к VPN Quorix\n"
         << "Icon=app.quorix.vizidu\n"
         << "Exec=" << *exec << ' ' << kStartHiddenArgument << '\n'
         << "Terminal=false\n"
         << "StartupNotify=false\n"
         << "StartupWMClass=QuorixVezuziVizidu\n"
         << "Categories=Network;\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

bool LaunchAtStartup::isEnabled() const {
    const std::filesystem::path path = entryPath();
    if (path.empty()) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return false;
    std::ifstream file(path);
    if (!file) return false;
    // The desktop's settings switch an entry off without removing it.
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

bool LaunchAtStartup::setEnabled(bool enabled) {
    const std::filesystem::path path = entryPath();
    if (path.empty()) return false;
    std::error_code error;
    if (!enabled) {
        // Removes a link itself, never what it points to.
        std::filesystem::remove(path, error);
        return !error;
    }
    const auto text = entryText(_program);
    if (!text) return false;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    // Written beside it and renamed over it, so the session never reads half
    // an entry; a link in its place is replaced, not followed.
    const std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()));
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << *text;
        file.close();
        if (!file) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace quorix::host

// The per-user Run key: every value there is a command line that Windows
// runs when the user signs in.
#include "launch_at_startup.h"

#include <windows.h>

namespace quorix::host {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

LaunchAtStartup::LaunchAtStartup(std::filesystem::path program) : _program(std::move(program)) {}

const wchar_t* LaunchAtStartup::valueName() { return L"QuorixVezuziVizidu"; }

std::wstring LaunchAtStartup::commandLine(const std::filesystem::path& program) {
    // A path never holds '"', so quoting it is enough for CommandLineToArgvW.
    std::wstring line = L"\"" + program.wstring() + L"\" ";
    for (const char c : kStartHiddenArgument) line += static_cast<wchar_t>(c);
    return line;
}

bool LaunchAtStartup::isEnabled() const {
    DWORD type = 0;
    DWORD size = 0;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, kRunKey, valueName(), RRF_RT_REG_SZ | RRF_NOEXPAND, &type, nullptr, &size);
    return status == ERROR_SUCCESS && size > sizeof(wchar_t);
}

bool LaunchAtStartup::setEnabled(bool enabled) {
    if (!enabled) {
        const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, valueName());
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const std::wstring line = commandLine(_program);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS status = RegSetValueExW(key, valueName(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                          static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace quorix::host

#include "url_scheme_registry_win32.h"

#include <windows.h>

#include <string>

namespace quorix::host {
namespace {

// One open registry key, closed when it goes.
class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::wstring& path) {
        if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &_key) != ERROR_SUCCESS) _key = nullptr;
    }
    ~RegistryKey() {
        if (_key != nullptr) ::RegCloseKey(_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool isOpen() const { return _key != nullptr; }
    HKEY get() const { return _key; }

private:
    HKEY _key = nullptr;
};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isSchemeName(std::string_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
    for (const char c : scheme) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A complete registration of `name` in the classes of one hive.
bool isRegisteredIn(HKEY hive, const std::wstring& name) {
    const RegistryKey protocol(hive, L"Software\\Classes\\" + name);
    if (!protocol.isOpen()) return false;
    // The value's presence is the mark; its data is usually empty.
    if (::RegQueryValueExW(protocol.get(), L"URL Protocol", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const RegistryKey command(protocol.get(), L"shell\\open\\command");
    return command.isOpen();
}

}  // namespace

bool isUrlSchemeRegistered(std::string_view scheme) {
    if (!isSchemeName(scheme)) return false;
    // Plain ASCII, so widening each character is the conversion.
    const std::wstring name(scheme.begin(), scheme.end());
    return isRegisteredIn(HKEY_CURRENT_USER, name) || isRegisteredIn(HKEY_LOCAL_MACHINE, name);
}

}  // namespace quorix::host

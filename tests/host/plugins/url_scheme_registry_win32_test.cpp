// The registry check behind "can launch" on Windows, against schemes this
// test registers in its own prefix, for the user (HKCU\Software\Classes, as
// a per-user installation does) and for the machine (HKLM), and removes
// again.
#include "host/plugins/url_scheme_registry_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quorix::host {
namespace {

// A scheme name of this run, registered in `hive` as far as `parts` asks.
class TestScheme {
public:
    enum Parts { kNothing = 0, kProtocolMark = 1, kOpenCommand = 2, kBoth = kProtocolMark | kOpenCommand };

    TestScheme(HKEY hive, const std::string& suffix, int parts)
        : _hive(hive), _name("quorix-test-" + std::to_string(::GetCurrentProcessId()) + "-" + suffix) {
        create(_hive, key(), parts);
    }
    ~TestScheme() { ::RegDeleteTreeW(_hive, key().c_str()); }
    TestScheme(const TestScheme&) = delete;
    TestScheme& operator=(const TestScheme&) = delete;

    const std::string& name() const { return _name; }
    std::wstring key() const { return L"Software\\Classes\\" + std::wstring(_name.begin(), _name.end()); }

    // Registers `path` (below `hive`) as a URL protocol with the given parts.
    static void create(HKEY hive, const std::wstring& path, int parts) {
        HKEY protocol = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &protocol, nullptr),
                  ERROR_SUCCESS);
        const std::wstring description = L"URL:Quorix test";
        ::RegSetValueExW(protocol, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                         static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t)));
        if (parts & kProtocolMark) {
            const wchar_t empty[] = L"";
            ASSERT_EQ(::RegSetValueExW(protocol, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty),
                                       sizeof(empty)),
                      ERROR_SUCCESS);
        }
        if (parts & kOpenCommand) {
            HKEY command = nullptr;
            ASSERT_EQ(::RegCreateKeyExW(protocol, L"shell\\open\\command", 0, nullptr, 0, KEY_WRITE, nullptr,
                                        &command, nullptr),
                      ERROR_SUCCESS);
            const std::wstring line = L"\"C:\\Program Files\\Test\\test.exe\" \"%1\"";
            ::RegSetValueExW(command, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                             static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
            ::RegCloseKey(command);
        }
        ::RegCloseKey(protocol);
    }

private:
    HKEY _hive;
    std::string _name;
};

TEST(UrlSchemeRegistryWin32, FindsASchemeOnlyWithItsMarkAndOpenCommand) {
    const struct {
        const char* hiveName;
        HKEY hive;
    } hives[] = {{"user", HKEY_CURRENT_USER}, {"machine", HKEY_LOCAL_MACHINE}};
    for (const auto& [hiveName, hive] : hives) {
        SCOPED_TRACE(hiveName);
        const TestScheme complete(hive, "complete", TestScheme::kBoth);
        const TestScheme unmarked(hive, "unmarked", TestScheme::kOpenCommand);
        const TestScheme commandless(hive, "commandless", TestScheme::kProtocolMark);

        EXPECT_TRUE(isUrlSchemeRegistered(complete.name()));
        EXPECT_FALSE(isUrlSchemeRegistered(unmarked.name()));
        EXPECT_FALSE(isUrlSchemeRegistered(commandless.name()));
        EXPECT_FALSE(isUrlSchemeRegistered(complete.name() + "-absent"));
    }
}

TEST(UrlSchemeRegistryWin32, SchemesAreCaseInsensitive) {
    const TestScheme scheme(HKEY_CURRENT_USER, "case", TestScheme::kBoth);
    std::string upper = scheme.name();
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    EXPECT_TRUE(isUrlSchemeRegistered(upper));
}

TEST(UrlSchemeRegistryWin32, TextsThatAreNoSchemeReachNoOtherKey) {
    // A complete registration one level down: a name with a backslash
    // would find it if it were looked up as a path.
    const TestScheme outer(HKEY_CURRENT_USER, "outer", TestScheme::kNothing);
    TestScheme::create(HKEY_CURRENT_USER, outer.key() + L"\\inner", TestScheme::kBoth);
    EXPECT_FALSE(isUrlSchemeRegistered(outer.name() + "\\inner"));

    for (const char* text : {"", "1karing", "-karing", "kar ing", "karing:", "kar\xc3\xafng", "\\karing"}) {
        EXPECT_FALSE(isUrlSchemeRegistered(text)) << text;
    }
}

}  // namespace
}  // namespace quorix::host

// The Windows installer under Wine, as a user meets it: run silently, it
// must put the program under Program Files, register the quorix: scheme,
// the Start-menu shortcut and the uninstall entry (docs/windows.md); the
// installed program must start from there and draw its first frame; and
// the uninstaller, started as the uninstall entry starts it, must end a
// running program and take everything it put there away again.
//
// The program's first frame is Qt's word, as in the deployed program's own
// test: the render loop logs each frame it draws (switched on from the
// test's environment), and the window is shown only by the view's
// next-frame callback.
#include "host/vpn/command_line.h"
#include "host/win32/wide_text.h"
#include "host/win32/win32_window.h"
#include "tests/host/vpn/win32_test_support.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorix::host::win32 {
namespace {

namespace fs = std::filesystem;
using vpn::test::ProcessesStartedFrom;
using vpn::test::ReadWholeFile;
using vpn::test::TempDir;

constexpr wchar_t kProductName[] = L"Quorix Vezuzi Vizidu";
constexpr wchar_t kProgramExe[] = L"QuorixVezuziVizidu.exe";
constexpr wchar_t kSchemeKey[] = L"Software\\Classes\\quorix";
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorixVezuziVizidu";
constexpr wchar_t kSafeLog[] = L"quorix-vpn-runtime.safe.log";

fs::path KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    ::CoTaskMemFree(path);
    return result;
}

fs::path InstallFolder() { return KnownFolder(FOLDERID_ProgramFiles) / kProductName; }
fs::path Shortcut() { return KnownFolder(FOLDERID_CommonPrograms) / (std::wstring(kProductName) + L".lnk"); }

std::string Narrow(const std::wstring& text) { return fs::path(text).string(); }

// A string value of HKLM in the 64-bit view; nullopt if the key or the
// value is missing.
std::optional<std::wstring> MachineString(const wchar_t* key, const wchar_t* name) {
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
}

std::optional<DWORD> MachineDword(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

bool MachineKeyExists(const wchar_t* key) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS) return false;
    ::RegCloseKey(handle);
    return true;
}

// The program a shortcut file starts, read as the shell reads it.
std::wstring ShortcutTarget(const fs::path& shortcut) {
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link)))) {
        return L"<no IShellLink>";
    }
    std::wstring target = L"<unreadable>";
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH * 4] = {};
        if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
            SUCCEEDED(link->GetPath(path, static_cast<int>(std::size(path)), nullptr, 0))) {
            target = path;
        }
        file->Release();
    }
    link->Release();
    return target;
}

std::wstring Lowered(std::wstring text) { return vpn::test::Lowered(std::move(text)); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a command line to its end, children included: an NSIS uninstaller
// started as the uninstall entry starts it copies itself to the temporary
// folder, starts the copy and returns at once. A job whose last process has
// ended says when the copy is done. The exit code is the first process's.
DWORD RunToTheEnd(const std::wstring& commandLine) {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    const HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job;
    association.CompletionPort = port;
    if (job == nullptr || port == nullptr ||
        !::SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                   sizeof association)) {
        ADD_FAILURE() << "no job object: " << ::GetLastError();
        return 0xFFFFFFFF;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;
    DWORD code = 0xFFFFFFFF;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                          &info)) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": " << ::GetLastError();
    } else {
        EXPECT_TRUE(::AssignProcessToJobObject(job, info.hProcess)) << ::GetLastError();
        ::ResumeThread(info.hThread);
        ::CloseHandle(info.hThread);
        for (;;) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED detail = nullptr;
            if (!::GetQueuedCompletionStatus(port, &message, &key, &detail, INFINITE)) break;
            if (key == reinterpret_cast<ULONG_PTR>(job) && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
        }
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::GetExitCodeProcess(info.hProcess, &code);
        ::CloseHandle(info.hProcess);
    }
    ::CloseHandle(port);
    ::CloseHandle(job);
    return code;
}

// The installed program, started as the shortcut starts it, with its
// standard output and error in a file: Qt's messages and frame log.
class Program {
public:
    Program(const fs::path& program, const fs::path& output) : _outputPath(output) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        _output = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = _output;
        startup.hStdError = _output;
        std::wstring commandLine = Utf8ToWide(vpn::QuoteCommandLineArgument(program.string()));
        PROCESS_INFORMATION info{};
        // Started from elsewhere: it must find its files beside itself, and
        // its current folder must not keep the uninstaller from removing
        // the program's.
        if (_output != INVALID_HANDLE_VALUE &&
            ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info)) {
            ::CloseHandle(info.hThread);
            _process = info.hProcess;
            _id = info.dwProcessId;
        } else {
            _startError = ::GetLastError();
        }
    }
    ~Program() {
        if (_process != nullptr) {
            if (::WaitForSingleObject(_process, 0) == WAIT_TIMEOUT) ::TerminateProcess(_process, 99);
            ::WaitForSingleObject(_process, INFINITE);
            ::CloseHandle(_process);
        }
        if (_output != INVALID_HANDLE_VALUE) ::CloseHandle(_output);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return _process != nullptr; }
    DWORD startError() const { return _startError; }
    std::string output() const { return ReadWholeFile(_outputPath); }
    DWORD exitCode() const {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(_process, &code);
        return code;
    }
    void waitForExit() const { ::WaitForSingleObject(_process, INFINITE); }
    // After the installer has ended it the program must be gone; the limit
    // only turns a program left running into a failure instead of a hang.
    bool ended() const { return ::WaitForSingleObject(_process, 60000) == WAIT_OBJECT_0; }

    // Waits, as long as the program lives, for its main window to be shown
    // and Qt to log a drawn frame; the window, or null if it ended first.
    HWND waitForFirstFrame() const {
        for (;;) {
            const HWND window = visibleMainWindow();
            if (window != nullptr && framed()) return window;
            // Polled: the window and the file are another process's, and
            // nothing tells this one when they change.
            if (::WaitForSingleObject(_process, 50) != WAIT_TIMEOUT) return nullptr;
        }
    }

private:
    HWND visibleMainWindow() const {
        for (HWND window = ::FindWindowExW(nullptr, nullptr, kMainWindowClassName, nullptr); window != nullptr;
             window = ::FindWindowExW(nullptr, window, kMainWindowClassName, nullptr)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == _id && ::IsWindowVisible(window)) return window;
        }
        return nullptr;
    }
    bool framed() const {
        std::string text = output();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text.find("frame rendered") != std::string::npos;
    }

    fs::path _outputPath;
    HANDLE _output = INVALID_HANDLE_VALUE;
    HANDLE _process = nullptr;
    DWORD _id = 0;
    DWORD _startError = 0;
};

std::wstring Quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

class InstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void SetUp() override {
        // The prefix is the test's own but outlives a run: what a failed
        // run left installed must not pass for this run's work.
        std::error_code ignored;
        fs::remove_all(InstallFolder(), ignored);
        fs::remove(Shortcut(), ignored);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSchemeKey);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
        ASSERT_FALSE(fs::exists(InstallFolder()));
        ASSERT_FALSE(MachineKeyExists(kUninstallKey));
    }

    // Runs the installer silently, as an upgrade or a managed install does.
    void install() {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunToTheEnd(Quoted(QUORIX_TEST_INSTALLER) + L" /S"), 0u);
        std::printf("silent install: %.1f s\n", SecondsSince(start));
        ASSERT_TRUE(fs::is_regular_file(InstallFolder() / kProgramExe)) << "nothing installed";
    }

    // Runs the uninstaller the way the uninstall entry does, silently.
    void uninstall() {
        const auto command = MachineString(kUninstallKey, L"UninstallString");
        ASSERT_TRUE(command.has_value());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunToTheEnd(*command + L" /S"), 0u);
        std::printf("silent uninstall: %.1f s\n", SecondsSince(start));
    }

    // The installed program up to its first frame.
    HWND startedProgram(std::optional<Program>& program) {
        const auto start = std::chrono::steady_clock::now();
        program.emplace(InstallFolder() / kProgramExe, _dir.path() / "output.txt");
        EXPECT_TRUE(program->started()) << "cannot start the installed program: " << program->startError();
        if (!program->started()) return nullptr;
        const HWND window = program->waitForFirstFrame();
        EXPECT_NE(window, nullptr) << "the installed program ended with 0x" << std::hex << program->exitCode()
                                   << " before its first frame; it wrote:\n"
                                   << program->output();
        if (window != nullptr) std::printf("installed program to its first frame: %.1f s\n", SecondsSince(start));
        return window;
    }

    void expectEverythingRemoved() {
        std::string left;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(InstallFolder(), error), end; !error && entry != end;
             entry.increment(error)) {
            left += "\n  " + Narrow(entry->path().wstring());
        }
        EXPECT_FALSE(fs::exists(InstallFolder())) << Narrow(InstallFolder().wstring()) << " is still there:" << left;
        EXPECT_FALSE(fs::exists(Shortcut()));
        EXPECT_FALSE(MachineKeyExists(kSchemeKey));
        EXPECT_FALSE(MachineKeyExists(kUninstallKey));
    }

    TempDir _dir;
};

TEST_F(InstallerTest, InstallsForAllUsersStartsAndUninstallsWithoutTrace) {
    ASSERT_NO_FATAL_FAILURE(install());
    const fs::path folder = InstallFolder();

    // The program and what it loads; not what only the tests use.
    for (const wchar_t* file :
         {L"QuorixVezuziVizidu.exe", L"quorix_window.dll", L"data\\app.dll", L"runtime\\sing-box.exe", L"qt.conf", L"Qt6Quick.dll",
          L"libstdc++-6.dll", L"plugins\\platforms\\qwindows.dll", L"plugins\\tls\\qschannelbackend.dll",
          L"qml\\QtQuick\\Controls\\Material\\qmldir", L"uninstall.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << Narrow(file) << " is missing";
    }
    for (const wchar_t* file : {L"tools", L"plugins\\platforms\\qoffscreen.dll", kSafeLog}) {
        EXPECT_FALSE(fs::exists(folder / file)) << Narrow(file) << " was installed";
    }

    const std::wstring program = Quoted(folder / kProgramExe);
    struct Value {
        std::wstring key;
        const wchar_t* name;
        std::wstring expected;
    };
    const std::wstring schemeKey = kSchemeKey;
    const std::vector<Value> values = {
        {kSchemeKey, nullptr, L"URL:Quorix Vezuzi Vizidu"},
        {kSchemeKey, L"URL Protocol", L""},
        {schemeKey + L"\\DefaultIcon", nullptr, program + L",0"},
        // The link holds & = ?: only a quoted %1 keeps it one argument.
        {schemeKey + L"\\shell\\open\\command", nullptr, program + L" \"%1\""},
        {kUninstallKey, L"DisplayName", L"Quorix Vezuzi Vizidu"},
        {kUninstallKey, L"DisplayVersion", Utf8ToWide(QUORIX_TEST_VERSION)},
        {kUninstallKey, L"Publisher", L"Quorix"},
        {kUninstallKey, L"DisplayIcon", program + L",0"},
        {kUninstallKey, L"InstallLocation", folder.wstring()},
        {kUninstallKey, L"UninstallString", Quoted(folder / L"uninstall.exe")},
    };
    for (const auto& value : values) {
        EXPECT_EQ(MachineString(value.key.c_str(), value.name), std::optional<std::wstring>(value.expected))
            << Narrow(value.key) << " " << (value.name != nullptr ? Narrow(value.name) : "(default)");
    }
    EXPECT_EQ(MachineDword(kUninstallKey, L"NoModify"), std::optional<DWORD>(1));
    EXPECT_EQ(MachineDword(kUninstallKey, L"NoRepair"), std::optional<DWORD>(1));

    ASSERT_TRUE(fs::is_regular_file(Shortcut())) << Narrow(Shortcut().wstring());
    EXPECT_EQ(Lowered(ShortcutTarget(Shortcut())), Lowered((folder / kProgramExe).wstring()));

    {
        std::optional<Program> running;
        const HWND window = startedProgram(running);
        ASSERT_NE(window, nullptr);
        // Closed while no VPN session runs, the window goes and the program ends.
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        running->waitForExit();
        EXPECT_EQ(running->exitCode(), 0u) << running->output();
    }

    // The helper's safe log lies beside the program; it goes with it.
    std::FILE* log = _wfopen((folder / kSafeLog).c_str(), L"w");
    ASSERT_NE(log, nullptr);
    std::fputs("connect_requested\n", log);
    std::fclose(log);
    ASSERT_NO_FATAL_FAILURE(uninstall());
    expectEverythingRemoved();
}

// Upgrading or uninstalling while the program runs: the installer ends it
// as its tray menu's "exit" does (it ends cleanly, not killed), then does
// its work.
TEST_F(InstallerTest, InstallAndUninstallEndTheRunningProgram) {
    ASSERT_NO_FATAL_FAILURE(install());
    {
        std::optional<Program> running;
        ASSERT_NE(startedProgram(running), nullptr);
        ASSERT_NO_FATAL_FAILURE(install());
        ASSERT_TRUE(running->ended()) << "the installer replaced the program's files while it ran";
        EXPECT_EQ(running->exitCode(), 0u) << running->output();
    }
    {
        std::optional<Program> running;
        ASSERT_NE(startedProgram(running), nullptr);
        ASSERT_NO_FATAL_FAILURE(uninstall());
        ASSERT_TRUE(running->ended()) << "the uninstaller removed the program while it ran";
        EXPECT_EQ(running->exitCode(), 0u) << running->output();
    }
    EXPECT_TRUE(ProcessesStartedFrom(InstallFolder()).empty());
    expectEverythingRemoved();
}

}  // namespace
}  // namespace quorix::host::win32

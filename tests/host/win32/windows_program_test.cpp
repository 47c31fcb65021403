// The Windows program as it ships, under Wine: the deployed folder (the
// program, data\app.dll, runtime\, Qt's libraries, plug-ins and QML modules,
// the compiler's runtime DLLs) copied into an empty folder and started from
// there, so that it finds nothing the folder does not hold. The main window
// is shown only by the view's next-frame callback, after the application
// library has run and Main.qml is loaded into the view: its appearing is the
// program's own sign that the user interface came up. That the scene was
// drawn is Qt's to tell: its render loop logs every frame it renders and
// swaps (category qt.scenegraph.time.renderloop, switched on by the test's
// environment), so nothing in the program exists for the test's sake.
// Twice: with the window-less platform the tests elsewhere use, and as it
// ships, with Qt's Windows platform drawing into the main window's child
// (OpenGL: Wine's Direct3D draws nothing on a virtual display).
#include "host/vpn/command_line.h"
#include "tests/support/build_tree_path.h"
#include "host/win32/main_window_win32.h"
#include "host/win32/wide_text.h"

#include "../vpn/win32_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quorix::host::win32 {
namespace {

using vpn::test::ProcessesStartedFrom;
using vpn::test::ReadWholeFile;
using vpn::test::TempDir;

// The visible main window of process `id`, if it has one.
HWND VisibleMainWindowOf(DWORD id) {
    for (HWND window = ::FindWindowExW(nullptr, nullptr, kMainWindowClassName, nullptr); window != nullptr;
         window = ::FindWindowExW(nullptr, window, kMainWindowClassName, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == id && ::IsWindowVisible(window)) return window;
    }
    return nullptr;
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::wstring WindowTitle(HWND window) {
    std::wstring title(256, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    return title;
}

// The program started with its standard output and error in a file: Qt
// writes its messages there (QT_FORCE_STDERR_LOGGING), which is what a
// failure report shows.
class Program {
public:
    Program(const std::filesystem::path& program, const std::filesystem::path& output) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        _output = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = _output;
        startup.hStdError = _output;
        std::wstring commandLine = Utf8ToWide(vpn::QuoteCommandLineArgument(program.string()));
        PROCESS_INFORMATION info{};
        // The program's folder is not the current one: it must find its
        // files beside itself, not where it was started from.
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
            if (running()) ::TerminateProcess(_process, 99);
            ::WaitForSingleObject(_process, INFINITE);
            ::CloseHandle(_process);
        }
        if (_output != INVALID_HANDLE_VALUE) ::CloseHandle(_output);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return _process != nullptr; }
    DWORD startError() const { return _startError; }
    DWORD id() const { return _id; }
    bool running() const { return ::WaitForSingleObject(_process, 0) == WAIT_TIMEOUT; }
    DWORD exitCode() const {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(_process, &code);
        return code;
    }

    // Waits, as long as the program lives, for its main window to be shown.
    HWND waitForVisibleMainWindow() const {
        for (;;) {
            if (const HWND window = VisibleMainWindowOf(_id)) return window;
            // Polled: the window is another process's, and nothing tells
            // this one when it is shown.
            if (::WaitForSingleObject(_process, 50) != WAIT_TIMEOUT) return VisibleMainWindowOf(_id);
        }
    }
    void waitForExit() const { ::WaitForSingleObject(_process, INFINITE); }
    // Waits, as long as the program lives, for `text` (lower case) in what
    // it wrote, in any case.
    bool waitForOutput(const std::filesystem::path& output, const std::string& text) const {
        for (;;) {
            if (Lowered(ReadWholeFile(output)).find(text) != std::string::npos) return true;
            if (::WaitForSingleObject(_process, 50) != WAIT_TIMEOUT) {
                return Lowered(ReadWholeFile(output)).find(text) != std::string::npos;
            }
        }
    }

private:
    HANDLE _output = INVALID_HANDLE_VALUE;
    HANDLE _process = nullptr;
    DWORD _id = 0;
    DWORD _startError = 0;
};

struct Platform {
    const char* name;
    // Qt's settings for the program, on top of the test's environment
    // (font folder, render loop, logging); null removes the variable.
    std::vector<std::pair<const wchar_t*, const wchar_t*>> environment;
};

void PrintTo(const Platform& platform, std::ostream* out) { *out << platform.name; }

class WindowsProgramTest : public ::testing::TestWithParam<Platform> {
protected:
    void SetUp() override {
        _folder = _dir.path() / "Quorix Vezuzi Vizidu";
        std::filesystem::copy(quorix::testing::BuildTreePath(QUORIX_TEST_DEPLOYED_PROGRAM_DIR), _folder, std::filesystem::copy_options::recursive);
        // The program inherits this process's environment.
        for (const auto& [name, value] : GetParam().environment) ::SetEnvironmentVariableW(name, value);
    }
    void TearDown() override {
        for (const auto& [name, value] : GetParam().environment) ::SetEnvironmentVariableW(name, nullptr);
    }

    std::filesystem::path outputFile() const { return _dir.path() / "output.txt"; }
    std::string output() const { return ReadWholeFile(outputFile()); }

    TempDir _dir;
    std::filesystem::path _folder;
};

// QML reports problems in a screen as "<file>.qml:<line>...": a module left
// out of the folder, or a piece of one, shows up so even where the screen
// still loads.
std::vector<std::string> QmlMessages(const std::string& output) {
    std::vector<std::string> messages;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(".qml:") != std::string::npos || line.find("qmldir") != std::string::npos) {
            messages.push_back(line);
        }
    }
    return messages;
}

TEST_P(WindowsProgramTest, StartsFromItsOwnFolderShowsItsFirstFrameAndEndsWhenClosed) {
    Program program(_folder / "QuorixVezuziVizidu.exe", outputFile());
    ASSERT_TRUE(program.started()) << "cannot start the program: " << program.startError();

    const HWND window = program.waitForVisibleMainWindow();
    ASSERT_NE(window, nullptr) << "the program ended with 0x" << std::hex << program.exitCode()
                               << " before showing its window; it wrote:\n"
                               << output();
    EXPECT_EQ(WindowTitle(window), L"Quorix Vezuzi Vizidu");
    ASSERT_TRUE(program.waitForOutput(outputFile(), "frame rendered"))
        << "the program ended with 0x" << std::hex << program.exitCode() << " without drawing a frame; it wrote:\n"
        << output();

    // Closed while no VPN session runs, the window goes and the program ends.
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    program.waitForExit();
    EXPECT_EQ(program.exitCode(), 0u) << output();
    EXPECT_TRUE(QmlMessages(output()).empty()) << output();
    // Neither the helper nor the runtime was started, or any left behind.
    EXPECT_TRUE(ProcessesStartedFrom(_folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Platforms, WindowsProgramTest,
                         ::testing::Values(Platform{"offscreen", {{L"QT_QPA_PLATFORM", L"offscreen"}}},
                                           Platform{"windows", {{L"QT_QPA_PLATFORM", nullptr},
                                                                {L"QSG_RHI_BACKEND", L"opengl"}}}),
                         [](const ::testing::TestParamInfo<Platform>& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace quorix::host::win32

// The program's entry under Wine, as real processes: the program with the
// stand-in view and a stand-in application (program_test_host.cpp), started
// as the first instance or as a second one while this test holds the
// single-instance mutex and a real main window.
#include "stand_in_view.h"
#include "tests/support/build_tree_path.h"
#include "window_test_support.h"

#include "host/app_link_channel.h"
#include "host/win32/main_window_win32.h"

#include "../vpn/win32_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorix::host::win32 {
namespace {

using namespace std::chrono_literals;
using test::AppSide;
using test::ChildProcess;
using test::PumpUntil;
using test::StandInView;

// Each test starts a private copy of the program as a child process and judges it from outside: by
// its exit code, its visible main window and the lines in a report file whose path it inherits
// through the environment. For a first start the fixture holds nothing. For a second start it
// holds this mutex, and usually also runs a real main window in the test process, whose
// application end collects links as events. Waiting always runs this thread's message loop,
// because that window lives on it. The name must equal the one the program uses, or the
// second-start tests would see ordinary first starts.
constexpr wchar_t kMutexName[] = L"QuorixVezuziVizidu.App.7B893DFE0F144AA0B9837F71126B1AB9";
const std::string kLinkEvents(kAppLinkEventsChannel);

// Splits at newlines. A final newline adds no empty entry, so "a\nb\n" gives two lines, and empty
// text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The visible main window of process `id`, if it has one.
HWND MainWindowOf(DWORD id) {
    // The window class is shared by all instances, this test's own window included, so the walk
    // goes through every top-level window of the class and picks by process id. A window that
    // exists but is still hidden gives null, which lets callers poll until it is shown.
    for (HWND window = ::FindWindowExW(nullptr, nullptr, kMainWindowClassName, nullptr); window != nullptr;
         window = ::FindWindowExW(nullptr, window, kMainWindowClassName, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == id && ::IsWindowVisible(window)) return window;
    }
    return nullptr;
}

// Holds one test's program folder and, where a test asks for it, the pieces that make the test
// process the running instance. `_window`, `_view` and `_app` stay empty in tests that only need
// child processes.
class UiEntryWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The program lies in a folder of its own, with its data folder.
        _program = _dir.path() / "QuorixVezuziVizidu.exe";
        std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_PROGRAM), _program);
        std::filesystem::create_directory(_dir.path() / "data");
        ::SetEnvironmentVariableW(L"QUORIX_TEST_REPORT", report().c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"QUORIX_TEST_REPORT", nullptr);
        // The window goes before `_app`: the handlers that `_app` registered point back to it and
        // stay registered until the view's messenger is gone. The mutex handle is closed last; a
        // named mutex disappears with its last handle, so the next test finds the name free.
        _window.reset();
        _app.reset();
        if (_instance != nullptr) ::CloseHandle(_instance);
    }

    std::filesystem::path report() const { return _dir.path() / "report.txt"; }
    std::vector<std::string> reported() const { return Lines(vpn::test::ReadWholeFile(report())); }
    bool reportedLine(const std::string& line) const {
        const auto lines = reported();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Gives null, with a test failure recorded, when the process cannot be created, so callers
    // assert the result before using it. The child runs in the program's folder and is killed when
    // the returned object is destroyed.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
        return ChildProcess::Start(_program, arguments);
    }

    // Makes this test the running instance: the mutex and a main window
    // whose application listens for links.
    void becomeTheRunningInstance() {
        // The mutex is created without being owned, since its mere existence marks a running
        // instance. CreateMutexW also succeeds for a name that is already there; only the last
        // error tells the two apart, so it is checked before other system calls.
        _instance = ::CreateMutexW(nullptr, FALSE, kMutexName);
        ASSERT_NE(_instance, nullptr);
        ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another instance runs";
        MainWindowParts parts;
        // The raw pointer is taken before ownership passes to the caller. It is how the test later
        // reaches the application's end of the messenger, and it is valid only as long as the view
        // lives.
        parts.createViewController = [this](int width, int height, const StartData& startData) {
            auto view = StandInView::Create(width, height, startData);
            _view = view.get();
            return std::unique_ptr<ViewController>(std::move(view));
        };
        _window = std::make_unique<MainWindow>(StartData{_dir.path() / "data", {}}, std::string(), std::move(parts));
        ASSERT_TRUE(_window->Create(L"Quorix Vezuzi Vizidu", {10, 10}, {1100, 760}));
        // The window is shown from the next-frame callback, which the message loop delivers, so
        // the loop has to run here before the window counts as up.
        ASSERT_TRUE(PumpUntil([this] { return ::IsWindowVisible(_window->GetHandle()) != FALSE; }));
        _app = std::make_unique<AppSide>(_view->appMessenger());
        // Returns only after the listen call is answered, so links arriving from now on are
        // collected as events.
        _app->listen(kLinkEvents);
    }

    vpn::test::TempDir _dir;
    std::filesystem::path _program;
    HANDLE _instance = nullptr;
    std::unique_ptr<MainWindow> _window;
    StandInView* _view = nullptr;
    std::unique_ptr<AppSide> _app;
};

TEST_F(UiEntryWin32Test, FirstStartShowsTheWindowAndKeepsItsLinkForTheApplication) {
    const std::string link = "quorix://verified?status=email_verified&code=abc";
    struct Case {
        std::vector<std::string> arguments;
        std::string initialLink;  // "-": none
    };
    const Case cases[] = {
        {{link}, link},
        {{"quorix://verified"}, "quorix://verified"},
        {{}, "-"},
        {{link, "extra"}, "-"},                // two arguments: no link
        {{"QUORIX://VERIFIED?code=abc"}, "-"},  // letter case matters
        {{"quorix://verifiedcode"}, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // The report of the previous case would otherwise already satisfy the wait for three lines
        // below.
        std::filesystem::remove(report());
        const auto program = start(c.arguments);
        ASSERT_TRUE(program);
        HWND window = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (window = MainWindowOf(program->id())) != nullptr; }))
            << "the window appears once it has a frame";
        // The window being visible says nothing about how far the application has got with its
        // report, so the lines are waited for separately.
        ASSERT_TRUE(PumpUntil([this] { return reported().size() >= 3; }));
        // The application asks twice: the link is handed out once.
        EXPECT_EQ(reported(), (std::vector<std::string>{"view-created", "initial-link " + c.initialLink,
                                                        "initial-link -"}));

        ::PostMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_TRUE(program->waitForExit());
        EXPECT_EQ(program->exitCode(), 0u);
        // The mutex went with it: the next start is a first start again.
    }
}

TEST_F(UiEntryWin32Test, WindowIsScaledToTheDpiOfItsMonitor) {
    // Wine gives every monitor the system DPI, read at process start from
    // the user's "LogPixels".
    HKEY desktop = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &desktop, nullptr),
              ERROR_SUCCESS);
    DWORD saved = 0;
    DWORD size = sizeof saved;
    // Remembers whether the user had a value at all: at the end it is either written back or
    // deleted, so that a setting that was absent does not stay behind.
    const bool hadValue =
        ::RegGetValueW(desktop, nullptr, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved, &size) == ERROR_SUCCESS;
    struct Case {
        DWORD dpi;
        RECT expected;  // (10, 10) and 1100 x 760 logical pixels
    };
    // 96 DPI is scale 1, so the right edge is 10 + 1100 = 1110 and the bottom 10 + 760 = 770. 144
    // DPI is scale 1.5: the origin becomes 15, the size 1650 x 1140, and the edges 1665 and 1155.
    // Position and size are both scaled.
    const Case cases[] = {{96, {10, 10, 1110, 770}}, {144, {15, 15, 1665, 1155}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.dpi), sizeof c.dpi);
        const auto program = start({});
        ASSERT_TRUE(program);
        HWND window = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (window = MainWindowOf(program->id())) != nullptr; }));
        RECT rect{};
        ::GetWindowRect(window, &rect);
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_TRUE(program->waitForExit());
    }
    if (hadValue) {
        ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&saved), sizeof saved);
    } else {
        ::RegDeleteValueW(desktop, L"LogPixels");
    }
    ::RegCloseKey(desktop);
}

TEST_F(UiEntryWin32Test, SecondStartHandsOverItsLinkAndEndsWithoutAWindow) {
    // A fatal assertion inside the helper only leaves the helper; this wrapper ends the test too,
    // before `_window` or `_app` is used half set up.
    ASSERT_NO_FATAL_FAILURE(becomeTheRunningInstance());
    ::ShowWindow(_window->GetHandle(), SW_MINIMIZE);

    const auto second = start({"quorix://verified?status=email_verified&code=7"});
    ASSERT_TRUE(second);
    // Keeps dispatching messages while it waits, so that the window on this thread can take the
    // link from the other process.
    ASSERT_TRUE(second->waitForExit());
    EXPECT_EQ(second->exitCode(), 0u);
    EXPECT_FALSE(std::filesystem::exists(report())) << "the second start made no window";
    EXPECT_TRUE(_app->waitForEvent(kLinkEvents, "quorix://verified?status=email_verified&code=7"));
    EXPECT_FALSE(::IsIconic(_window->GetHandle())) << "the running window comes back";
    EXPECT_TRUE(::IsWindowVisible(_window->GetHandle()));
    // It went to the application as an event, not to the waiting link.
    EXPECT_EQ(_window->appLinks()->pendingLink(), "");
}

TEST_F(UiEntryWin32Test, SecondStartWithoutAVerifiedLinkSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(becomeTheRunningInstance());
    // No argument, wrong letter case, a fragment where a query is expected, and a valid link with
    // a second argument: each is to be dropped by the second process itself.
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"QUORIX://VERIFIED?code=1"},
        {"quorix://verified#code=1"},
        {"quorix://verified?code=1", "second"},
    };
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ::ShowWindow(_window->GetHandle(), SW_MINIMIZE);
        const auto second = start(arguments);
        ASSERT_TRUE(second);
        ASSERT_TRUE(second->waitForExit());
        EXPECT_EQ(second->exitCode(), 0u);
        // Gives anything the second process may have posted time to be handled; without it the
        // window could still look minimized simply because a message was waiting.
        test::PumpBriefly();
        EXPECT_TRUE(::IsIconic(_window->GetHandle())) << "nothing shows or activates the running window";
    }
    // A link sent last arrives alone: nothing came before it.
    const auto second = start({"quorix://verified?code=last"});
    ASSERT_TRUE(second && second->waitForExit());
    EXPECT_TRUE(_app->waitForEvent(kLinkEvents, "quorix://verified?code=last"));
    // Events are kept in order since the listen call, so comparing the whole list also proves that
    // none of the earlier starts delivered anything.
    EXPECT_EQ(_app->events(kLinkEvents), std::vector<std::string>{"quorix://verified?code=last"});
    EXPECT_FALSE(std::filesystem::exists(report()));
}

TEST_F(UiEntryWin32Test, SecondStartGivesUpWhenNoWindowIsThere) {
    // An instance that is still starting: the mutex exists, the window not yet.
    _instance = ::CreateMutexW(nullptr, FALSE, kMutexName);
    ASSERT_NE(_instance, nullptr);
    const auto second = start({"quorix://verified?code=lost"});
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->waitForExit());
    EXPECT_EQ(second->exitCode(), 0u);
    EXPECT_FALSE(std::filesystem::exists(report()));
}

TEST_F(UiEntryWin32Test, FailuresExitWith1) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool withDataFolder;
    };
    // The case without a data folder has to stay last, as the folder is not created again for
    // later cases.
    const Case cases[] = {
        {"helper with process id 0", {"--vpn-helper", "pipe", "0"}, true},
        {"helper with an empty process id", {"--vpn-helper", "pipe", ""}, true},
        {"helper with a number and more", {"--vpn-helper", "pipe", "12ab"}, true},
        // An elevated start of another form never becomes a window: Qt would
        // take its own options (plug-in paths among them) from the rest.
        {"helper flag alone", {"--vpn-helper"}, true},
        {"helper with one argument", {"--vpn-helper", "pipe"}, true},
        {"helper with one argument too many", {"--vpn-helper", "pipe", "1", "extra"}, true},
        {"helper with Qt options", {"--vpn-helper", "-platformpluginpath", "C:\\x", "-platform", "x"}, true},
        {"no view: the data folder is missing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withDataFolder) std::filesystem::remove(_dir.path() / "data");
        const auto program = start(c.arguments);
        ASSERT_TRUE(program);
        ASSERT_TRUE(program->waitForExit());
        // 1 sets these failures apart from the 0 of a second start that ends quietly, and from the
        // 99 of a child killed by the test.
        EXPECT_EQ(program->exitCode(), 1u);
        EXPECT_FALSE(std::filesystem::exists(report()));
        EXPECT_FALSE(std::filesystem::exists(_dir.path() / "quorix-vpn-runtime.safe.log"))
            << "a malformed helper command line writes nothing";
    }
    // None of them kept the single-instance mutex.
    const HANDLE instance = ::CreateMutexW(nullptr, FALSE, kMutexName);
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ::CloseHandle(instance);
}

TEST_F(UiEntryWin32Test, ProgramCarriesItsIconAndManifest) {
    // Mapped as data, the program's resources can be read without running its code or loading the
    // libraries it depends on.
    const HMODULE program = ::LoadLibraryExW(_program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(::FindResourceW(program, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
    const HRSRC manifest = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_NE(manifest, nullptr);
    // Resource data carries no terminating zero, so the text is built with the size the resource
    // reports. It is a copy and does not depend on the module staying loaded.
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(program, manifest)));
    const std::string text(bytes, ::SizeofResource(program, manifest));
    // Plain substring search: quoting and spelling in the manifest must match exactly. "asInvoker"
    // lets the program start without asking for elevation, and "PerMonitorV2" declares it aware of
    // each monitor's DPI.
    for (const char* part : {R"(level="asInvoker")", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    ::FreeLibrary(program);
}

}  // namespace
}  // namespace quorix::host::win32

// The main window on Windows, with real windows, the real tray, the real
// channels and the real VPN session manager: the helper is a copy of the
// helper test host started through "runas", the runtime the stand-in
// program, as in the VPN end-to-end tests. The view is the stand-in (a
// plain child window); the test plays the application on its channels.
#include "stand_in_view.h"
#include "tests/support/build_tree_path.h"
#include "window_test_support.h"

#include "host/app_link_channel.h"
#include "host/desktop_channel.h"
#include "host/vpn/channel.h"
#include "host/vpn/safe_log.h"
#include "host/win32/main_window_win32.h"
#include "toolkit/method_channel.h"

#include "../vpn/win32_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace quorix::host::win32 {
namespace {

using namespace std::chrono_literals;
using test::AppSide;
using test::IsSuccess;
using test::PumpUntil;
using test::StandInView;
using test::TrayIconExists;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

const std::string kVpnChannel(vpn::kEmbeddedVpnChannel);
const std::string kVpnEvents(vpn::kEmbeddedVpnEventsChannel);
const std::string kLinks(kAppLinksChannel);

// The text connectVpn sends as "config". The two raw literals join into one JSON object: a VLESS
// node, a direct outbound, and a route whose final outbound is the direct one.
std::string Configuration() {
    return R"({"outbounds":[{"type":"vless","tag":"quorix-node-1","server":"198.51.100.77","server_port":443,)"
           R"("uuid":"7f3c0a52-secret"},{"type":"direct","tag":"direct"}],"route":{"final":"direct"}})";
}

// What "getInitialLink" answers now: the text, or none for the empty value.
std::optional<std::string> InitialLink(AppSide& app) {
    // A reply that is no value, or an empty one, counts as no link. A value of another type
    // becomes "(not text)", so that comparing it with std::nullopt or with a link fails instead of
    // passing unseen.
    const auto reply = app.call(kLinks, "getInitialLink");
    const auto* value = std::get_if<EncodableValue>(&reply);
    if (value == nullptr || value->isNull()) return std::nullopt;
    const auto* text = value->getIf<std::string>();
    return text != nullptr ? std::optional<std::string>(*text) : std::optional<std::string>("(not text)");
}

// `size` bytes placed so that the very next byte is an inaccessible page:
// reading one byte past them crashes the test.
class GuardedBytes {
public:
    // Needs size to be at most one page, because the bytes are set against the end of the first
    // page and only the second is guarded. For a page of 4096 bytes and a payload of 50, data() is
    // 4046 bytes past the base, and index 50 is the first byte of the inaccessible page.
    GuardedBytes(const void* bytes, std::size_t size) {
        SYSTEM_INFO system{};
        ::GetSystemInfo(&system);
        _page = system.dwPageSize;
        _base = static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, 2 * _page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        ::VirtualProtect(_base + _page, _page, PAGE_NOACCESS, &previous);
        // With size 0 this is the start of the guarded page itself, so even reading the first byte
        // crashes.
        _data = _base + _page - size;
        if (size != 0) std::memcpy(_data, bytes, size);
    }
    // Releasing takes the address VirtualAlloc returned and a size of 0; _data lies inside the
    // block and would not do.
    ~GuardedBytes() { ::VirtualFree(_base, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    void* data() const { return _data; }

private:
    std::size_t _page = 0;
    std::uint8_t* _base = nullptr;
    std::uint8_t* _data = nullptr;
};

// A plug-in of the kind the program registers: one channel on the engine.
class EchoPlugin final : public toolkit::Plugin {
public:
    // Sends the arguments of a call back unchanged, whatever the method is called, so a reply
    // equal to what was sent shows that the call reached this plug-in.
    explicit EchoPlugin(toolkit::BinaryMessenger& messenger) : _channel(messenger, "test/echo") {
        _channel.setMethodCallHandler([](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
            result->success(call.arguments);
        });
    }

private:
    toolkit::MethodChannel _channel;
};

class MainWindowWin32Test : public ::testing::Test {
protected:
    // The data directory must exist before open(), since StandInView::Create makes no view without
    // it. The log goes to the test's own directory, where logHas reads it.
    void SetUp() override {
        std::filesystem::create_directory(dataDirectory());
        vpn::SetSafeLogDirectoryOverride(_dir.path());
    }

    void TearDown() override {
        _window.reset();  // ends any VPN session and waits for it
        _app.reset();
        vpn::SetSafeLogDirectoryOverride({});
        test::DispatchWaitingMessages();
        // Processes may need a moment to disappear: up to 100 rounds of 50 ms, about 5 seconds,
        // and no wait at all once none is left.
        for (int i = 0; i < 100 && !vpn::test::ProcessesStartedFrom(_dir.path()).empty(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        // Whatever still runs fails the test and is then ended by force, because Windows does not
        // let the file of a running program be deleted.
        for (const auto& process : vpn::test::ProcessesStartedFrom(_dir.path())) {
            ADD_FAILURE() << "left running: " << process.image.string();
            const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, process.id);
            if (handle != nullptr) {
                ::TerminateProcess(handle, 9);
                ::CloseHandle(handle);
            }
        }
    }

    std::filesystem::path dataDirectory() const { return _dir.path() / "data"; }
    std::filesystem::path runtimeProgram() const { return _dir.path() / "runtime" / "sing-box.exe"; }

    // Creates the main window as the program does (not shown until its
    // first frame); the stand-in view is `_view`, the application `_app`.
    bool open(std::string initialLink = {}, std::vector<PluginRegistration> plugins = {}) {
        MainWindowParts parts;
        parts.createViewController = [this](int width, int height, const StartData& startData) {
            auto view = StandInView::Create(width, height, startData);
            // Set before the window gets the view: setNextFrameCallback checks the flag when it is
            // called, so a later change would not hold back a callback already posted.
            if (view) view->withholdFrames = _withholdFrames;
            _view = view.get();
            return std::unique_ptr<ViewController>(std::move(view));
        };
        parts.plugins = std::move(plugins);
        parts.vpnOptions = vpnOptions();
        _view = nullptr;
        _window = std::make_unique<MainWindow>(StartData{dataDirectory(), {}}, std::move(initialLink), std::move(parts));
        if (!_window->Create(L"Quorix Vezuzi Vizidu", {10, 10}, {1100, 760})) return false;
        _app = std::make_unique<AppSide>(_view->appMessenger());
        return true;
    }

    bool openAndShow() { return open() && PumpUntil([this] { return visible(); }); }

    HWND handle() const { return _window->GetHandle(); }
    bool visible() const { return ::IsWindowVisible(handle()) != FALSE; }
    bool trayIconPresent() const { return TrayIconExists(handle(), kTrayIconId); }

    // The helper (a copy of the test host beside a runtime folder) with
    // short time limits, as in the VPN end-to-end tests.
    vpn::WindowsVpnManagerOptions vpnOptions() {
        const auto helper = _dir.path() / "QuorixVezuziVizidu.exe";
        // Only the first call in a test copies the files; a second open() finds the helper and
        // skips this block, as copy_file throws when its target exists.
        if (!std::filesystem::exists(helper)) {
            std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST), helper);
            std::filesystem::create_directory(_dir.path() / "runtime");
            std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB), runtimeProgram());
            std::ofstream(_dir.path() / "runtime" / "wintun.dll") << "placeholder";
            std::ofstream(_dir.path() / "test-settings.txt")
                << "QUORIX_VPN_TEST_TIMINGS=check=2500,stabilization=500,forced=1500,orderly=3000,attempts=60,"
                   "retry=50,trust=user\n";
        }
        vpn::WindowsVpnManagerOptions options;
        options.helperExecutable = helper;
        options.pipeConnectLimit = 15s;
        options.helperExitWait = 5s;
        return options;
    }

    // Connects through the channel as the application does and waits for
    // the tunnel to be up.
    void connectVpn() {
        // Listening comes before "connect", so that the "connected" event cannot be missed. A
        // failed ASSERT leaves only this function, so the tests call it inside
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        _app->listen(kVpnEvents);
        ASSERT_TRUE(IsSuccess(_app->call(kVpnChannel, "connect", EncodableMap{{"config", Configuration()}})));
        ASSERT_TRUE(_app->waitForEvent(kVpnEvents, "connected"));
        ASSERT_EQ(_window->vpnState(), WindowsVpnState::connected);
    }

    // Closes the window as the user does; the answer of WM_CLOSE.
    LRESULT close() { return ::SendMessageW(handle(), WM_CLOSE, 0, 0); }

    // Ends the runtime as if it had crashed: the helper reports the failure.
    void killRuntime() {
        // The helper is started from the same directory, so the image name picks the runtime; it
        // is lowered first because Windows file names may differ in case. The first match ends the
        // search, and finding none fails the test.
        for (const auto& process : vpn::test::ProcessesStartedFrom(_dir.path())) {
            if (vpn::test::Lowered(process.image.filename().wstring()) != L"sing-box.exe") continue;
            const HANDLE runtime = ::OpenProcess(PROCESS_TERMINATE, FALSE, process.id);
            ASSERT_NE(runtime, nullptr);
            ::TerminateProcess(runtime, 1);
            ::CloseHandle(runtime);
            return;
        }
        FAIL() << "no runtime runs";
    }

    bool logHas(const std::string& text) const {
        return vpn::test::ReadWholeFile(_dir.path() / vpn::kSafeLogFileName).find(text) != std::string::npos;
    }

    // Declared first and so destroyed last, after the window whose data, helper and log lie in it.
    vpn::test::TempDir _dir;
    std::unique_ptr<MainWindow> _window;
    StandInView* _view = nullptr;
    bool _withholdFrames = false;
    std::unique_ptr<AppSide> _app;
};

TEST_F(MainWindowWin32Test, AFrameThatNeverComesStillRevealsTheWindow) {
    _withholdFrames = true;
    ASSERT_TRUE(open());
    EXPECT_FALSE(_window->revealed());
    EXPECT_TRUE(PumpUntil([this] { return _window->revealed() && visible(); }));
}

TEST_F(MainWindowWin32Test, OpensHiddenAndShowsItselfWithTheFirstFrame) {
    ASSERT_TRUE(open("quorix://verified?status=email_verified"));
    // Shown cloaked, so that the view inside can draw; revealed with its frame.
    EXPECT_FALSE(_window->revealed()) << "no window before there is a frame to show";
    EXPECT_EQ(::FindWindowW(kMainWindowClassName, nullptr), handle()) << "a second start finds it by its class";
    EXPECT_NE(::GetClassLongPtrW(handle(), GCLP_HICON), 0) << "the class carries icon resource 101";

    // The view is the child content, made for the client area.
    RECT client{};
    ::GetClientRect(handle(), &client);
    EXPECT_EQ(::GetParent(_view->viewWindow()), handle());
    EXPECT_EQ(_view->initialWidth, client.right);
    EXPECT_EQ(_view->initialHeight, client.bottom);
    EXPECT_EQ(_view->startData().dataDirectory, dataDirectory());
    EXPECT_EQ(_view->redraws, 1);

    EXPECT_TRUE(PumpUntil([this] { return _window->revealed() && visible(); }));
    // The start link waits for the application, which takes it once.
    EXPECT_EQ(InitialLink(*_app), "quorix://verified?status=email_verified");
    EXPECT_EQ(InitialLink(*_app), std::nullopt);
    // Nothing is connected: the VPN channel reports so.
    EXPECT_TRUE(IsSuccess(_app->call(kVpnChannel, "getState"), "disconnected"));
}

TEST_F(MainWindowWin32Test, WithoutAViewThereIsNoWindowAndTheNextOpeningWorks) {
    // Without the data directory StandInView::Create returns null, the factory in open() passes
    // that on, and creating the window must fail.
    std::filesystem::remove(dataDirectory());
    EXPECT_FALSE(open());
    EXPECT_EQ(::FindWindowW(kMainWindowClassName, nullptr), nullptr);
    // open() builds the new MainWindow before the assignment destroys the old one; resetting here
    // makes sure the failed object is gone before the next one is created.
    _window.reset();

    // The class was given back and is registered afresh.
    std::filesystem::create_directory(dataDirectory());
    ASSERT_TRUE(openAndShow());
    EXPECT_EQ(::FindWindowW(kMainWindowClassName, nullptr), handle());
}

TEST_F(MainWindowWin32Test, KeepsItsMinimumSizeAndItsViewFillsIt) {
    ASSERT_TRUE(openAndShow());
    MINMAXINFO limits{};
    ::SendMessageW(handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 400);
    EXPECT_EQ(limits.ptMinTrackSize.y, 640);

    struct Case {
        const char* name;
        std::function<void()> change;
        RECT expected;  // window rectangle in screen pixels
    };
    // The cases run in this order on one window. In the first, 100 by 100 at 50,60 is asked for
    // and the minimum of 400 by 640 applies, which gives the edges 50 + 400 = 450 and 60 + 640 =
    // 700; 900 by 800 is above the minimum and stays as asked.
    const Case cases[] = {
        {"shrunk below the minimum",
         [this] { ::SetWindowPos(handle(), nullptr, 50, 60, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE); },
         {50, 60, 450, 700}},
        {"resized", [this] { ::SetWindowPos(handle(), nullptr, 20, 30, 900, 800, SWP_NOZORDER | SWP_NOACTIVATE); },
         {20, 30, 920, 830}},
        {"moved to a monitor of another DPI: takes the suggested rectangle",
         [this] {
             // 1050 by 870 is above the minimum, so the window must take exactly this. 144 DPI is
             // 150 percent of the usual 96.
             RECT suggested{100, 90, 1150, 960};
             ::SendMessageW(handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
         },
         {100, 90, 1150, 960}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        RECT window{};
        ::GetWindowRect(handle(), &window);
        EXPECT_EQ(window.left, c.expected.left);
        EXPECT_EQ(window.top, c.expected.top);
        EXPECT_EQ(window.right, c.expected.right);
        EXPECT_EQ(window.bottom, c.expected.bottom);
        RECT client{};
        ::GetClientRect(handle(), &client);
        RECT view{};
        ::GetWindowRect(_view->viewWindow(), &view);
        EXPECT_EQ(view.right - view.left, client.right);
        EXPECT_EQ(view.bottom - view.top, client.bottom);
    }
}

TEST_F(MainWindowWin32Test, TitleBarFollowsTheAppsThemeSettingWhenColoursChange) {
    constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    // This is the real setting of the user who runs the tests, so it is read before the first
    // change and put back at the end, or deleted again if there was none.
    DWORD saved = 0;
    DWORD savedSize = sizeof saved;
    const bool hadValue = ::RegGetValueW(key, nullptr, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &saved,
                                         &savedSize) == ERROR_SUCCESS;
    const auto setDword = [key](DWORD value) {
        ::RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };

    setDword(0);
    ASSERT_TRUE(openAndShow());
    EXPECT_EQ(_window->darkTitleBar(), true) << "dark apps: dark title bar from the start";

    struct Case {
        const char* name;
        std::function<void()> setting;
        std::optional<bool> read;      // what the setting says
        std::optional<bool> titleBar;  // dark title bar after the colours changed
    };
    // Each case starts from the title bar the one before left. Both unreadable cases come after
    // "dark again", so a title bar that stays dark shows that nothing changed it; falling back to
    // light would give false.
    const Case cases[] = {
        {"light apps", [&] { setDword(1); }, false, false},
        {"dark again", [&] { setDword(0); }, true, true},
        {"any value but 0 is light", [&] { setDword(2); }, false, false},
        {"dark again", [&] { setDword(0); }, true, true},
        // Unreadable settings leave the title bar as it is.
        {"not a number",
         [&] {
             // The character and its terminating zero take 4 bytes, as many as a DWORD, so only
             // the type tells this value from a number.
             const wchar_t text[] = L"0";
             ::RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
         },
         std::nullopt, true},
        {"no setting", [&] { ::RegDeleteValueW(key, L"AppsUseLightTheme"); }, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setting();
        EXPECT_EQ(ReadDarkModePreference(), c.read);
        ::SendMessageW(handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
        EXPECT_EQ(_window->darkTitleBar(), c.titleBar);
    }

    if (hadValue) {
        setDword(saved);
    } else {
        ::RegDeleteValueW(key, L"AppsUseLightTheme");
    }
    ::RegCloseKey(key);
}

TEST_F(MainWindowWin32Test, CopyDataTakesOnlyTaggedTextAndNeverReadsPastIt) {
    ASSERT_TRUE(openAndShow());
    const auto bytesOf = [](std::wstring_view text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    };
    struct Case {
        const char* name;
        ULONG_PTR tag;
        std::string payload;  // exactly the bytes that arrive
        bool noData;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {"a link with its terminating zero", kLinkCopyDataTag,
         bytesOf(std::wstring_view(L"quorix://verified?code=1\0", 25)), false, "quorix://verified?code=1"},
        {"another tag", 0x51554F53, bytesOf(std::wstring_view(L"quorix://verified?code=2\0", 25)), false, std::nullopt},
        {"no data", kLinkCopyDataTag, std::string(8, 'x'), true, std::nullopt},
        {"nothing", kLinkCopyDataTag, "", false, std::nullopt},
        {"one byte", kLinkCopyDataTag, "q", false, std::nullopt},
        {"only a zero", kLinkCopyDataTag, std::string(2, '\0'), false, std::nullopt},
        {"no terminating zero: the text ends with the data", kLinkCopyDataTag, bytesOf(L"quorix://verified?code=3"),
         false, "quorix://verified?code=3"},
        {"an odd byte at the end is no character", kLinkCopyDataTag, bytesOf(L"quorix://verified?code=4") + "\x51",
         false, "quorix://verified?code=4"},
        {"the text ends at the first zero", kLinkCopyDataTag,
         bytesOf(std::wstring_view(L"quorix://verified?code=5\0tail", 29)), false, "quorix://verified?code=5"},
        {"not valid UTF-16", kLinkCopyDataTag, bytesOf(std::wstring_view(L"quorix://\xD800\0", 11)), false,
         std::nullopt},
        {"Cyrillic, converted to UTF-8", kLinkCopyDataTag, bytesOf(L"quorix://verified?name=\u0416"), false,
         "quorix://verified?name=\xD0\x96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::ShowWindow(handle(), SW_HIDE);
        const GuardedBytes payload(c.payload.data(), c.payload.size());
        COPYDATASTRUCT data{};
        data.dwData = c.tag;
        data.cbData = static_cast<DWORD>(c.payload.size());
        data.lpData = c.noData ? nullptr : payload.data();
        // The answer is 1 for refused data too; only the link and the visibility tell the cases
        // apart.
        EXPECT_EQ(::SendMessageW(handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
        // The application does not listen for link events here, so a link waits to be fetched.
        // Fetching also takes it away, so no case sees the link of the one before.
        EXPECT_EQ(InitialLink(*_app), c.link);
        EXPECT_EQ(visible(), c.link.has_value()) << "a delivered link brings the window back";
    }
    EXPECT_EQ(::SendMessageW(handle(), WM_COPYDATA, 0, 0), 1) << "no structure at all";
}

TEST_F(MainWindowWin32Test, ClosingWhileDisconnectedDestroysTheWindowAndEndsTheLoop) {
    ASSERT_TRUE(openAndShow());
    _window->SetQuitOnClose(true);
    const HWND window = handle();
    EXPECT_EQ(close(), 0);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(TrayIconExists(window, kTrayIconId));
    MSG quit{};
    // Taking WM_QUIT out of the queue matters: left there, it would end the next message loop that
    // runs on this thread.
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);
    // The last window of the class is gone, and so is the class, at the
    // latest when the object that made it goes.
    _window.reset();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    EXPECT_FALSE(::GetClassInfoExW(::GetModuleHandleW(nullptr), kMainWindowClassName, &windowClass));
}

TEST_F(MainWindowWin32Test, TheViewSeesMessagesFirstAndPluginsGetItsEngine) {
    ASSERT_TRUE(open({}, {[](toolkit::PluginRegistrar& registrar) {
                     registrar.addPlugin(std::make_unique<EchoPlugin>(registrar.messenger()));
                 }}));
    EXPECT_TRUE(IsSuccess(_app->call("test/echo", "echo", std::string("hello")), std::string("hello")));

    ::SendMessageW(handle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(_view->fontReloads, 1);

    // A message the view takes does not reach the window's own handling.
    _view->setTopLevelHook([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Closing answers 0 elsewhere in these tests, so 7 can come only from the hook. For other
        // messages the empty result lets the window go on with its own handling.
        if (message == WM_CLOSE) return 7;
        return std::nullopt;
    });
    EXPECT_EQ(close(), 7);
    EXPECT_TRUE(::IsWindow(handle()));
    _view->setTopLevelHook({});
}

TEST_F(MainWindowWin32Test, ClosedWhileConnectedItHidesBehindOneTrayIconAndADropBringsItBack) {
    ASSERT_TRUE(openAndShow());
    ASSERT_NO_FATAL_FAILURE(connectVpn());

    // 0 is the answer both for hiding and for destroying, so the checks below have to tell which
    // of the two happened.
    EXPECT_EQ(close(), 0);
    EXPECT_TRUE(::IsWindow(handle()));
    EXPECT_FALSE(visible());
    EXPECT_TRUE(_window->trayIconShown());
    EXPECT_TRUE(trayIconPresent());
    // A second close while hidden adds nothing (adding the same icon again
    // would fail and be taken for no icon).
    EXPECT_EQ(close(), 0);
    EXPECT_TRUE(_window->trayIconShown());
    EXPECT_TRUE(trayIconPresent());
    EXPECT_EQ(_window->vpnState(), WindowsVpnState::connected) << "the VPN keeps running";

    // The VPN drops without any request by the user, which the application hears as "error". The
    // window must be back by the time that event has arrived; the checks after it do not wait.
    killRuntime();
    ASSERT_TRUE(_app->waitForEvent(kVpnEvents, "error"));
    EXPECT_TRUE(visible()) << "without a VPN the user always sees the window";
    EXPECT_FALSE(_window->trayIconShown());
    EXPECT_FALSE(trayIconPresent());
}

// While the application brings a dropped VPN back it keeps the window in
// the tray and tells the user in a balloon; letting go brings the window
// back.
TEST_F(MainWindowWin32Test, KeptInTheBackgroundADropLeavesTheWindowHidden) {
    ASSERT_TRUE(openAndShow());
    ASSERT_NO_FATAL_FAILURE(connectVpn());
    const std::string desktop(kDesktopChannel);
    // Set before the drop, as it decides what the drop does: without it the window comes back at
    // once, as in the test above.
    EXPECT_TRUE(IsSuccess(_app->call(desktop, "setKeepInBackground", EncodableMap{{"enabled", true}})));
    close();
    ASSERT_FALSE(visible());
    ASSERT_TRUE(trayIconPresent());

    killRuntime();
    ASSERT_TRUE(_app->waitForEvent(kVpnEvents, "error"));
    EXPECT_FALSE(visible()) << "kept in the tray while the application reconnects";
    EXPECT_TRUE(trayIconPresent());
    EXPECT_TRUE(IsSuccess(_app->call(desktop, "notify", EncodableMap{{"title", "VPN отключился"},
                                                                     {"body", "Переподключаемся…"}}),
                          true));

    // No VPN runs any more, so ending the background mode alone must bring the window back and
    // take the icon away.
    EXPECT_TRUE(IsSuccess(_app->call(desktop, "setKeepInBackground", EncodableMap{{"enabled", false}})));
    EXPECT_TRUE(visible()) << "given up: the user sees the window";
    EXPECT_FALSE(trayIconPresent());
}

TEST_F(MainWindowWin32Test, ALinkHandedOverWhileHiddenBringsTheWindowBack) {
    ASSERT_TRUE(openAndShow());
    ASSERT_NO_FATAL_FAILURE(connectVpn());
    // Once the application listens, a link is pushed as an event instead of waiting for
    // "getInitialLink".
    _app->listen(std::string(kAppLinkEventsChannel));
    close();
    ASSERT_FALSE(visible());

    // This test is the running instance: it holds the mutex a second start finds.
    const HANDLE instance = ::CreateMutexW(nullptr, FALSE, L"QuorixVezuziVizidu.App.7B893DFE0F144AA0B9837F71126B1AB9");
    // The handle stays open until the second process has exited: a named mutex disappears with its
    // last handle, and the second start would then find no running instance.
    ASSERT_NE(instance, nullptr);
    const auto second = test::ChildProcess::Start(quorix::testing::BuildTreePath(QUORIX_TEST_PROGRAM), {"quorix://verified?code=42"});
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->waitForExit());
    ::CloseHandle(instance);
    EXPECT_EQ(second->exitCode(), 0u);
    EXPECT_TRUE(_app->waitForEvent(std::string(kAppLinkEventsChannel), "quorix://verified?code=42"));
    EXPECT_TRUE(visible());
    EXPECT_FALSE(trayIconPresent());
    EXPECT_EQ(_window->vpnState(), WindowsVpnState::connected);
}

TEST_F(MainWindowWin32Test, TrayDisconnectRestoresAtOnceWhileTheVpnWindsDown) {
    ASSERT_TRUE(openAndShow());
    ASSERT_NO_FATAL_FAILURE(connectVpn());
    close();
    ASSERT_TRUE(trayIconPresent());

    ::SendMessageW(handle(), WM_COMMAND, MAKEWPARAM(kTrayDisconnectCommand, 0), 0);
    // Checked straight after the command, without pumping: the window must return within the
    // handling of the command and not wait for the VPN to stop.
    EXPECT_TRUE(visible());
    EXPECT_FALSE(trayIconPresent());
    // The VPN stops in order behind the window (its short "disconnecting"
    // may already be over when the event is sent: events carry the state
    // of the moment).
    EXPECT_TRUE(_app->waitForEvent(kVpnEvents, "disconnected"));
    // The two lines show the request made in the main process and the end, with error 0, in the
    // helper.
    EXPECT_TRUE(logHas("role=main stage=disconnect_requested"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
    EXPECT_TRUE(visible());
}

TEST_F(MainWindowWin32Test, TrayOpenAndADoubleClickRestore) {
    ASSERT_TRUE(openAndShow());
    ASSERT_NO_FATAL_FAILURE(connectVpn());
    struct Case {
        const char* name;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
    };
    // The icon's message carries its id in wparam and the mouse message in lparam. Both ways must
    // restore the window without touching the VPN, so that the second case can close to the tray
    // again.
    const Case cases[] = {
        {"\"Открыть Quorix\"", WM_COMMAND, MAKEWPARAM(kTrayOpenCommand, 0), 0},
        {"double click on the icon", kTrayIconMessage, kTrayIconId, WM_LBUTTONDBLCLK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        ASSERT_FALSE(visible());
        // Other mouse messages of the icon do nothing.
        ::SendMessageW(handle(), kTrayIconMessage, kTrayIconId, WM_MOUSEMOVE);
        ::SendMessageW(handle(), kTrayIconMessage, kTrayIconId, WM_LBUTTONUP);
        EXPECT_FALSE(visible());
        ::SendMessageW(handle(), c.message, c.wparam, c.lparam);
        EXPECT_TRUE(visible());
        EXPECT_FALSE(trayIconPresent());
        EXPECT_EQ(_window->vpnState(), WindowsVpnState::connected);
    }
}

TEST_F(MainWindowWin32Test, TrayExitDisconnectsRemovesTheIconAndEndsTheProgramAfterTheHelper) {
    ASSERT_TRUE(openAndShow());
    _window->SetQuitOnClose(true);
    ASSERT_NO_FATAL_FAILURE(connectVpn());
    close();
    const HWND window = handle();
    ASSERT_TRUE(TrayIconExists(window, kTrayIconId));

    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(kTrayExitCommand, 0), 0);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(TrayIconExists(window, kTrayIconId));
    MSG quit{};
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // The window's end waited for the session: the helper stopped the
    // runtime in order and is gone.
    EXPECT_TRUE(logHas("role=main-worker stage=stop_frame_sent"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
    EXPECT_TRUE(PumpUntil([this] { return vpn::test::ProcessesStartedFrom(_dir.path()).empty(); }));
}

TEST_F(MainWindowWin32Test, TrayMenuOffersItsThreeCommandsAndActsOnTheChoice) {
    ASSERT_TRUE(openAndShow());
    ASSERT_NO_FATAL_FAILURE(connectVpn());
    close();
    ASSERT_TRUE(trayIconPresent());

    // While the menu is open (its own modal loop on this thread), a timer
    // reads it and picks "Открыть Quorix" with the keyboard.
    static std::vector<std::pair<UINT, std::wstring>> items;
    static bool separatorBeforeExit;
    items.clear();
    separatorBeforeExit = false;
    // The WM_RBUTTONUP sent below returns only after the menu has closed, so the reading has to
    // happen from inside the menu's loop. The timer fires every 200 ms until the menu is visible,
    // then stops itself. The keys are posted, not sent, so the menu handles them after this
    // callback: down marks the first entry, return picks it.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
        const HWND menuWindow = ::FindWindowW(L"#32768", nullptr);
        if (menuWindow == nullptr || !::IsWindowVisible(menuWindow)) return;
        ::KillTimer(nullptr, id);
        const auto menu = reinterpret_cast<HMENU>(::SendMessageW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0));
        for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            MENUITEMINFOW info{};
            wchar_t text[64] = {};
            info.cbSize = sizeof info;
            info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
            info.dwTypeData = text;
            // In characters, not bytes. GetMenuItemInfoW overwrites it with the length of the
            // text, so the structure is set up anew for each entry.
            info.cch = 64;
            ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
            if (info.fType & MFT_SEPARATOR) {
                // Counted from 0, position 2 follows "open" and "disconnect" and precedes "exit".
                // With several separators the last one would decide; none of them goes into items.
                separatorBeforeExit = i == 2;
                continue;
            }
            items.emplace_back(info.wID, text);
        }
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    });
    ::SendMessageW(handle(), kTrayIconMessage, kTrayIconId, WM_RBUTTONUP);
    ::KillTimer(nullptr, timer);

    const std::vector<std::pair<UINT, std::wstring>> expected = {
        {kTrayOpenCommand, L"Открыть Quorix"}, {kTrayDisconnectCommand, L"Отключить VPN"}, {kTrayExitCommand, L"Выйти"}};
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(separatorBeforeExit);
    EXPECT_TRUE(visible()) << "the first entry restores the window";
    EXPECT_FALSE(trayIconPresent());
    EXPECT_EQ(_window->vpnState(), WindowsVpnState::connected);
}

}  // namespace
}  // namespace quorix::host::win32

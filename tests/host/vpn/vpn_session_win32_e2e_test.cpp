// Whole VPN sessions on Windows: the session manager and channel in this
// process, the real helper (a copy of the test host started elevated with
// ShellExecuteExW "runas"), the runtime stand-in as runtime\sing-box.exe
// beside a runtime\wintun.dll placeholder, over the real named pipe. After
// every test no process started from the test's folder may be left, and the
// shared safe log must hold only well-formed lines without configuration,
// addresses, paths or runtime output. The scenarios the Linux suite runs
// too are in vpn_session_scenarios.h.
#include "channel_harness.h"
#include "tests/support/build_tree_path.h"
#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/safe_log.h"
#include "vpn_session_scenarios.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;
using test::session_scenarios::Configuration;
using test::session_scenarios::kNodeAddress;
using test::session_scenarios::kSecretMarker;

// A process handle of our own, for waiting on a process this test did not start.
class WatchedProcess {
public:
    explicit WatchedProcess(DWORD id)
        : _handle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id)) {}
    ~WatchedProcess() {
        if (_handle != nullptr) ::CloseHandle(_handle);
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool valid() const { return _handle != nullptr; }
    bool waitGone(std::chrono::milliseconds limit) const {
        return ::WaitForSingleObject(_handle, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    DWORD exitCode() const {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(_handle, &code);
        return code;
    }
    void kill() const { ::TerminateProcess(_handle, 9); }

private:
    HANDLE _handle;
};

class VpnSessionWin32E2eTest : public ::testing::Test {
public:
    void SetUp() override {
        _executable = _dir.path() / "QuorixVezuziVizidu.exe";
        std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST), _executable);
        std::filesystem::create_directory(_dir.path() / "runtime");
        std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB), runtimeProgram());
        { std::ofstream(_dir.path() / "runtime" / "wintun.dll") << "placeholder"; }
        SetSafeLogDirectoryOverride(_dir.path());
        writeSettings();
    }

    void TearDown() override {
        SetSafeLogDirectoryOverride({});
        for (int i = 0; i < 100 && !test::ProcessesStartedFrom(_dir.path()).empty(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        for (const auto& process : test::ProcessesStartedFrom(_dir.path())) {
            ADD_FAILURE() << "left running: " << process.image.string() << " (pid " << process.id << ")";
            WatchedProcess(process.id).kill();
        }
        const std::regex lineForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ role=[a-z-]+ stage=[a-z0-9_]+ error=\d+)");
        const auto text = log();
        std::stringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // Wine appends for two processes without Windows' atomic end of
            // file, so a helper and a UI line written at the same moment can
            // leave a stray line end; Windows never does.
            if (line.empty()) continue;
            ASSERT_TRUE(line.ends_with("\r")) << line;
            line.pop_back();
            EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
        }
        for (const std::string& forbidden :
             {std::string(kSecretMarker), std::string(kNodeAddress), std::string("outbounds"),
              std::string("IS DENIED"), std::string("invalid character"), _dir.path().filename().string()}) {
            EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden;
        }
    }

    std::filesystem::path runtimeProgram() const { return _dir.path() / "runtime" / "sing-box.exe"; }

    // The helper's short time limits and the runtime stand-in's failure
    // modes, read by the helper from beside its executable. The runtime lies
    // in the user's temporary folder: only a development trust accepts it.
    void writeSettings(const std::map<std::string, std::string>& environment = {}, const char* trust = "user") {
        std::ofstream settings(_dir.path() / "test-settings.txt");
        settings << "QUORIX_VPN_TEST_TIMINGS=check=2500,stabilization=1000,forced=1500,orderly=3000,attempts=60,"
                    "retry=50,trust="
                 << trust << "\n";
        for (const auto& [name, value] : environment) settings << name << '=' << value << '\n';
    }

    WindowsVpnManagerOptions options(const std::map<std::string, std::string>& environment = {}) {
        writeSettings(environment);
        WindowsVpnManagerOptions result;
        result.helperExecutable = _executable;
        result.pipeConnectLimit = 15s;
        result.helperExitWait = 5s;
        return result;
    }

    std::string log() const { return test::ReadWholeFile(_dir.path() / kSafeLogFileName); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::size_t logPosition(const std::string& text) const { return log().find(text); }
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 15s) const {
        for (auto waited = 0ms; waited < limit; waited += 20ms) {
            if (logHas(text)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The first running process of `program` in the test's folder, other than `except`.
    std::optional<DWORD> find(const std::filesystem::path& program, DWORD except = 0) const {
        for (const auto& process : test::ProcessesStartedFrom(_dir.path())) {
            if (process.id != except && test::Lowered(process.image.filename().wstring()) ==
                                            test::Lowered(program.filename().wstring())) {
                return process.id;
            }
        }
        return std::nullopt;
    }

    // What the shared scenarios ask of this system (vpn_session_scenarios.h).
    static constexpr const char* kLockRefusedLine = "role=helper stage=mutex_failed error=183";  // ERROR_ALREADY_EXISTS
    std::vector<std::string> connectLogLines() const {
        return {"role=main-worker stage=helper_launch_start error=0", "role=main-worker stage=helper_launch_returned",
                "role=helper stage=pipe_opened",                      "role=helper-engine stage=job_created",
                "role=helper-engine stage=process_created",           "role=helper-engine stage=process_resumed"};
    }
    bool runtimeRuns() const { return find(runtimeProgram()).has_value(); }
    void slowDownTheCheck() {
        std::filesystem::rename(runtimeProgram(), _dir.path() / "runtime" / "stand-in.exe");
        std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_SLOW_CHECK_RUNTIME), runtimeProgram());
    }
    void killHelperAndExpectTheRuntimeToEnd() {
        const auto helperId = find(_executable);
        const auto runtimeId = find(runtimeProgram());
        ASSERT_TRUE(helperId && runtimeId);
        const WatchedProcess helper(*helperId);
        const WatchedProcess runtime(*runtimeId);
        ASSERT_TRUE(helper.valid() && runtime.valid());
        helper.kill();
        EXPECT_TRUE(runtime.waitGone(5s)) << "the runtime outlived its helper";
    }

    test::TempDir _dir;
    std::filesystem::path _executable;
};

// The scenarios both systems' suites run.
#define QUORIX_VPN_SESSION_TEST(name) \
    TEST_F(VpnSessionWin32E2eTest, name) { test::session_scenarios::name(*this); }
QUORIX_VPN_SESSION_SCENARIOS(QUORIX_VPN_SESSION_TEST)
#undef QUORIX_VPN_SESSION_TEST

TEST_F(VpnSessionWin32E2eTest, KilledHelperTakesTheRuntimeWithItThroughTheJob) {
    test::session_scenarios::KilledHelperTakesTheRuntimeWithIt(*this);
}

TEST_F(VpnSessionWin32E2eTest, HelperStopsTheRuntimeAndExits0WhenTheUiProcessEnds) {
    const auto configFile = _dir.path() / "config.json";
    { std::ofstream(configFile, std::ios::binary) << Configuration(); }
    os::ErrorCode error = 0;
    auto output = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    ASSERT_TRUE(output);
    os::ChildProcessSetup setup;
    setup.program = _executable;
    setup.arguments = {"--ui-driver", configFile.string()};
    setup.workingDirectory = _dir.path();
    setup.standardOutput = &output->writeEnd;
    auto ui = os::StartChildProcess(setup, error);
    ASSERT_TRUE(ui) << error;
    output->writeEnd.reset();

    std::string states;
    for (int i = 0; i < 600 && states.find("2\n") == std::string::npos; ++i) {
        const auto waiting = output->readEnd.bytesAvailable(error);
        if (!waiting) break;
        if (*waiting == 0) {
            std::this_thread::sleep_for(25ms);
            continue;
        }
        char buffer[64];
        const auto got = output->readEnd.readSome(std::span(buffer, std::min<std::size_t>(*waiting, 64)), error);
        if (got == 0) break;
        // The driver's standard output is in text mode: lines end in CR LF.
        for (std::size_t k = 0; k < got; ++k) {
            if (buffer[k] != '\r') states += buffer[k];
        }
    }
    ASSERT_EQ(states, "1\n2\n") << "the UI process should report connecting, then connected";
    const auto helperId = find(_executable, ui->id());
    const auto runtimeId = find(runtimeProgram());
    ASSERT_TRUE(helperId && runtimeId);
    const WatchedProcess helper(*helperId);
    const WatchedProcess runtime(*runtimeId);

    ui->terminate(9);
    ASSERT_EQ(ui->wait(5s), os::WaitOutcome::signalled);
    ASSERT_TRUE(helper.waitGone(10s));
    EXPECT_EQ(helper.exitCode(), 0u);
    EXPECT_TRUE(runtime.waitGone(5s));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
}

// What the helper answers, and how it exits, when the UI side hands it
// something it cannot run: driven by a bare pipe server standing in for the
// UI process.
TEST_F(VpnSessionWin32E2eTest, HelperAnswersBadStartsWithOneErrorFrameAndItsExitCode) {
    struct Case {
        const char* name;
        std::string frameBytes;
        const char* removeFile;
        const char* reply;
        std::uint32_t exitCode;
        const char* logLine;
        const char* trust;
    };
    const Case cases[] = {
        {"empty configuration", std::string(4, '\0'), nullptr, "ERROR:invalid_config", 14,
         "role=helper stage=config_read_failed", "user"},
        // Under Wine the user owns every file: the release build's trust
        // finds the runtime's tree in the wrong hands.
        {"runtime the user could have changed, release trust", std::string("\x02\x00\x00\x00{}", 6), nullptr,
         "ERROR:runtime_missing", 17, "role=helper stage=runtime_untrusted_owner", "admin"},
        {"driver library missing", std::string("\x02\x00\x00\x00{}", 6), "wintun.dll", "ERROR:runtime_missing", 17,
         "role=helper stage=runtime_files_missing", "user"},
        {"runtime program missing", std::string("\x02\x00\x00\x00{}", 6), "sing-box.exe", "ERROR:runtime_missing",
         17, "role=helper stage=runtime_files_missing", "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings({}, c.trust);
        if (c.removeFile != nullptr) std::filesystem::remove(_dir.path() / "runtime" / c.removeFile);
        os::ErrorCode error = 0;
        const auto name = MakePipeName(error);
        ASSERT_TRUE(name);
        auto pipe = os::ControlPipe::CreateServer(*name, error);
        ASSERT_TRUE(pipe);
        os::ChildProcessSetup setup;
        setup.program = _executable;
        setup.arguments = {"--vpn-helper", *name, std::to_string(os::CurrentProcessId())};
        auto helper = os::StartChildProcess(setup, error);
        ASSERT_TRUE(helper);
        ASSERT_TRUE(pipe->waitForClient(helper.get(), 15s, error)) << error;
        ASSERT_EQ(pipe->writeSome(c.frameBytes, error), c.frameBytes.size());
        std::string reply;
        EXPECT_TRUE(ReadPipeFrame(*pipe, reply));
        EXPECT_EQ(reply, c.reply);
        ASSERT_EQ(helper->wait(15s), os::WaitOutcome::signalled);
        EXPECT_EQ(helper->exitCode(), c.exitCode);
        EXPECT_TRUE(logHas(c.logLine));
    }
}

TEST_F(VpnSessionWin32E2eTest, HelperNeverOpensAPipeOfAnotherForm) {
    // A pipe of ours in all but its name's form, served by the UI process.
    const std::string name = R"(\\.\pipe\quorix-vpn-0123456789ABCDEF0123456789ABCDEF)";
    os::ErrorCode error = 0;
    auto pipe = os::ControlPipe::CreateServer(name, error);
    ASSERT_TRUE(pipe) << error;
    os::ChildProcessSetup setup;
    setup.program = _executable;
    setup.arguments = {"--vpn-helper", name, std::to_string(os::CurrentProcessId())};
    auto helper = os::StartChildProcess(setup, error);
    ASSERT_TRUE(helper) << error;
    EXPECT_FALSE(pipe->waitForClient(helper.get(), 15s, error));
    ASSERT_EQ(helper->wait(15s), os::WaitOutcome::signalled);
    EXPECT_EQ(helper->exitCode(), 1u);
    EXPECT_TRUE(logHas("role=helper stage=pipe_name_refused"));
    EXPECT_FALSE(logHas("stage=pipe_opened"));
}

TEST_F(VpnSessionWin32E2eTest, MalformedHelperCommandLinesExit1WithoutLogging) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--vpn-helper", "pipe", "0"},   {"--vpn-helper", "pipe", ""},
        {"--vpn-helper", "pipe", "12a"}, {"--vpn-helper", "pipe", "-5"},
        {"--vpn-helper", "pipe", "99999999999"},
        {"--vpn-helper", "pipe"},  // too few: never the window either
    };
    for (const auto& arguments : commandLines) {
        os::ErrorCode error = 0;
        os::ChildProcessSetup setup;
        setup.program = _executable;
        setup.arguments = arguments;
        auto process = os::StartChildProcess(setup, error);
        ASSERT_TRUE(process);
        ASSERT_EQ(process->wait(10s), os::WaitOutcome::signalled);
        EXPECT_EQ(process->exitCode(), 1u) << arguments.back();
    }
    EXPECT_FALSE(std::filesystem::exists(_dir.path() / kSafeLogFileName));
}

}  // namespace
}  // namespace quorix::vpn

// Whole VPN sessions on Windows: the session manager and channel in this
// process, the real helper (a copy of the test host started elevated with
// ShellExecuteExW "runas"), the runtime stand-in as runtime\sing-box.exe
// beside a runtime\wintun.dll placeholder, over the real named pipe. After
// every test no process started from the test's folder may be left, and the
// shared safe log must hold only well-formed lines without configuration,
// addresses, paths or runtime output.
#include "channel_harness.h"
#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/safe_log.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace quorix::vpn {
namespace {

using namespace std::chrono_literals;
using test::ChannelHarness;
using test::IsSuccess;
using toolkit::EncodableMap;

// Texts of the configuration that must never reach the log.
constexpr const char* kSecretMarker = "7f3c0a52-secret-marker-uuid";
constexpr const char* kNodeAddress = "198.51.100.77";

std::string Configuration() {
    return std::string(R"({"outbounds":[{"type":"vless","tag":"quorix-node-1","server":")") + kNodeAddress +
           R"(","server_port":443,"uuid":")" + kSecretMarker +
           R"("},{"type":"direct","tag":"direct"}],"route":{"final":"direct"}})";
}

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
protected:
    void SetUp() override {
        _executable = _dir.path() / "QuorixVezuziVizidu.exe";
        std::filesystem::copy_file(QUORIX_TEST_HELPER_HOST, _executable);
        std::filesystem::create_directory(_dir.path() / "runtime");
        std::filesystem::copy_file(QUORIX_TEST_RUNTIME_STUB, runtimeProgram());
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

    test::TempDir _dir;
    std::filesystem::path _executable;
};

TEST_F(VpnSessionWin32E2eTest, ConnectsAndDisconnectsThroughTheChannel) {
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    EXPECT_TRUE(IsSuccess(harness.call("getState"), "connected"));
    EXPECT_TRUE(find(runtimeProgram()).has_value()) << "the runtime runs while connected";

    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    // The session's worker writes its last line after the helper's, from
    // another process: wait for it rather than race it.
    EXPECT_TRUE(waitForLog("role=main-worker stage=engine_disconnected"));
    for (const char* line : {"role=main stage=connect_requested", "role=main stage=pipe_created",
                             "role=main-worker stage=helper_launch_start error=0",
                             "role=main-worker stage=helper_launch_returned", "role=main-worker stage=config_sent",
                             "role=helper stage=pipe_opened", "role=helper stage=config_received",
                             "role=helper-engine stage=config_check_passed", "role=helper-engine stage=job_created",
                             "role=helper-engine stage=process_created", "role=helper-engine stage=job_assigned",
                             "role=helper-engine stage=process_resumed",
                             "role=helper-engine stage=stabilization_wait_end error=258",
                             "role=helper stage=connected_frame_sent", "role=main-worker stage=engine_connected",
                             "role=main stage=disconnect_requested", "role=main-worker stage=stop_frame_sent",
                             "role=helper stage=engine_session_end error=0",
                             "role=main-worker stage=engine_disconnected"}) {
        EXPECT_TRUE(logHas(line)) << line;
    }
}

TEST_F(VpnSessionWin32E2eTest, RuntimeEndingDuringStabilizationIsAnErrorWithItsClassifiedCause) {
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_EXIT_AFTER_MS", "50"},
                                    {"QUORIX_RUNTIME_STUB_EXIT_MESSAGE", "start service: Vizidu IS DENIED"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-engine stage=stabilization_wait_end error=0"));
    EXPECT_TRUE(logHas("role=helper-engine stage=diagnostic_read_finished"));
    EXPECT_TRUE(logHas("role=helper-engine stage=runtime_exit_permission error=1"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=3"));
    EXPECT_TRUE(logHas("role=main-worker stage=engine_error"));
    EXPECT_FALSE(logHas("stage=connected_frame_sent"));
}

TEST_F(VpnSessionWin32E2eTest, RejectedConfigurationIsReportedAsInvalidConfig) {
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_CHECK_FAIL", "json: invalid character 'x'"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-check stage=runtime_exit_config_json error=1"));
    EXPECT_TRUE(logHas("role=helper-engine stage=config_check_failed"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=1"));
    EXPECT_FALSE(logHas("stage=job_created"));
}

TEST_F(VpnSessionWin32E2eTest, HangingCheckIsKilledAtItsTimeLimit) {
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_CHECK_HANG", "1"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-engine stage=config_check_failed"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=1"));
}

TEST_F(VpnSessionWin32E2eTest, StopAskedForDuringTheCheckIsHonouredRightAfterConnected) {
    // A runtime whose check takes a while, so the stop surely arrives during it.
    std::filesystem::rename(runtimeProgram(), _dir.path() / "runtime" / "stand-in.exe");
    std::filesystem::copy_file(QUORIX_TEST_SLOW_CHECK_RUNTIME, runtimeProgram());

    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(waitForLog("role=helper-engine stage=config_check_start"));
    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_LT(logPosition("role=main-worker stage=stop_frame_sent"), logPosition("stage=config_check_passed"));
    EXPECT_TRUE(logHas("role=helper stage=connected_frame_sent"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
}

TEST_F(VpnSessionWin32E2eTest, SecondHelperExitsWith11WhileOneRuns) {
    ChannelHarness first(options());
    first.listen();
    ASSERT_TRUE(IsSuccess(first.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(first.waitForEvent("connected"));

    ChannelHarness second(options());
    second.listen();
    ASSERT_TRUE(IsSuccess(second.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(second.waitForEvent("error"));
    EXPECT_TRUE(logHas("role=helper stage=mutex_failed error=183"));  // ERROR_ALREADY_EXISTS
    EXPECT_TRUE(logHas("role=main-worker stage=helper_exited error=11"));
    EXPECT_EQ(first.manager().GetState(), WindowsVpnState::connected) << "the running session is undisturbed";

    EXPECT_TRUE(IsSuccess(first.call("disconnect")));
    EXPECT_TRUE(first.waitForEvent("disconnected"));
}

TEST_F(VpnSessionWin32E2eTest, DestroyingTheManagerWhileConnectedStopsTheHelperAndTheRuntime) {
    {
        ChannelHarness harness(options());
        harness.listen();
        ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
        ASSERT_TRUE(harness.waitForEvent("connected"));
    }  // the window closes: the manager is destroyed and waits for the helper
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
    EXPECT_TRUE(logHas("role=helper stage=exiting"));
}

TEST_F(VpnSessionWin32E2eTest, KilledHelperTakesTheRuntimeWithItThroughTheJob) {
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    const auto helperId = find(_executable);
    const auto runtimeId = find(runtimeProgram());
    ASSERT_TRUE(helperId && runtimeId);
    const WatchedProcess helper(*helperId);
    const WatchedProcess runtime(*runtimeId);
    ASSERT_TRUE(helper.valid() && runtime.valid());
    helper.kill();
    EXPECT_TRUE(runtime.waitGone(5s)) << "the runtime outlived its helper";
    EXPECT_TRUE(harness.waitForEvent("error"));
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

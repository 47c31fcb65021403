// Whole VPN sessions: the session manager and channel in this process, the
// real helper program (a copy of the test host beside a runtime folder) and
// the runtime stand-in, over the real control pipe. After every test no
// process started from the test's folder may be left, and the shared safe
// log must hold only well-formed lines without configuration, addresses,
// paths or runtime output.
#include "channel_harness.h"
#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/safe_log.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
           R"("},{"type":"direct","tag":"direct"}],"route":{"final":"quorix-node-1"}})";
}

struct ProcessInfo {
    pid_t pid;
    std::vector<std::string> arguments;
};

// Live (not zombie) processes whose program path lies in `folder`.
std::vector<ProcessInfo> ProcessesStartedFrom(const std::filesystem::path& folder) {
    std::vector<ProcessInfo> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        std::stringstream split(raw);
        for (std::string argument; std::getline(split, argument, '\0');) arguments.push_back(argument);
        if (arguments.empty() || !arguments[0].starts_with(folder.string() + "/")) continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        found.push_back({static_cast<pid_t>(std::stoi(name)), arguments});
    }
    return found;
}

class VpnSessionE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        _executable = _dir.path() / "QuorixVezuziVizidu";
        std::filesystem::copy_file(QUORIX_TEST_HELPER_HOST, _executable);
        std::filesystem::create_directory(_dir.path() / "runtime");
        std::filesystem::copy_file(QUORIX_TEST_RUNTIME_STUB, runtimeProgram());
        SetSafeLogDirectoryOverride(_dir.path());
    }

    void TearDown() override {
        SetSafeLogDirectoryOverride({});
        for (int i = 0; i < 100 && !ProcessesStartedFrom(_dir.path()).empty(); ++i) std::this_thread::sleep_for(50ms);
        for (const auto& process : ProcessesStartedFrom(_dir.path())) {
            ADD_FAILURE() << "left running: " << process.arguments[0] << " (pid " << process.pid << ")";
            ::kill(process.pid, SIGKILL);
        }
        const std::regex lineForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ role=[a-z-]+ stage=[a-z0-9_]+ error=\d+)");
        std::stringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            ASSERT_TRUE(line.ends_with("\r")) << line;
            line.pop_back();
            EXPECT_TRUE(std::regex_match(line, lineForm)) << line;
        }
        for (const std::string& forbidden : {std::string(kSecretMarker), std::string(kNodeAddress),
                                            std::string("outbounds"), std::string("IS DENIED"),
                                            std::string("invalid character"), _dir.path().string()}) {
            EXPECT_EQ(log().find(forbidden), std::string::npos) << forbidden;
        }
    }

    std::filesystem::path runtimeProgram() const { return _dir.path() / "runtime" / "sing-box"; }

    std::string timings() const {
        return "check=600,stabilization=300,forced=1000,orderly=3000,attempts=40,retry=50,lock=" +
               (_dir.path() / "lock").string();
    }

    // Stands in for pkexec: starts the helper as the elevated program would,
    // with short time limits and the runtime stand-in's failure modes.
    std::filesystem::path launcher(const std::map<std::string, std::string>& environment = {}) {
        const auto path = _dir.path() / ("launcher-" + std::to_string(_launchers++));
        std::ofstream script(path);
        script << "#!/bin/sh\nexport QUORIX_VPN_TEST_TIMINGS='" << timings() << "'\n";
        for (const auto& [name, value] : environment) script << "export " << name << "='" << value << "'\n";
        script << "exec \"$@\"\n";
        script.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    WindowsVpnManagerOptions options(const std::map<std::string, std::string>& environment = {}) {
        WindowsVpnManagerOptions result;
        result.helperExecutable = _executable;
        result.elevation.launcher = launcher(environment);
        result.pipeConnectLimit = 10s;
        result.helperExitWait = 5s;
        return result;
    }

    std::string log() const {
        std::ifstream file(_dir.path() / kSafeLogFileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::size_t logPosition(const std::string& text) const { return log().find(text); }
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        for (auto waited = 0ms; waited < limit; waited += 20ms) {
            if (logHas(text)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::optional<ProcessInfo> find(bool helper) const {
        for (const auto& process : ProcessesStartedFrom(_dir.path())) {
            const bool isHelper = process.arguments.size() > 1 && process.arguments[1] == "--vpn-helper";
            const bool isRuntime = process.arguments[0] == runtimeProgram().string();
            if ((helper && isHelper) || (!helper && isRuntime)) return process;
        }
        return std::nullopt;
    }

    static bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit = 5s) {
        for (auto waited = 0ms; waited < limit; waited += 20ms) {
            std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
            std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
            const auto close = stat.rfind(')');
            if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z')) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    test::TempDir _dir;
    std::filesystem::path _executable;
    int _launchers = 0;
};

TEST_F(VpnSessionE2eTest, ConnectsAndDisconnectsThroughTheChannel) {
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    EXPECT_TRUE(IsSuccess(harness.call("getState"), "connected"));
    EXPECT_TRUE(find(false).has_value()) << "the runtime runs while connected";

    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnecting"));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    for (const char* line : {"role=main stage=connect_requested", "role=main stage=pipe_created",
                             "role=main-worker stage=config_sent", "role=helper stage=config_received",
                             "role=helper-engine stage=config_check_passed", "role=helper-engine stage=job_assigned",
                             "role=helper-engine stage=stabilization_wait_end error=258",
                             "role=helper stage=connected_frame_sent", "role=main-worker stage=engine_connected",
                             "role=main stage=disconnect_requested", "role=main-worker stage=stop_frame_sent",
                             "role=helper stage=engine_session_end error=0",
                             "role=main-worker stage=engine_disconnected"}) {
        EXPECT_TRUE(logHas(line)) << line;
    }
}

TEST_F(VpnSessionE2eTest, RuntimeEndingDuringStabilizationIsAnErrorWithItsClassifiedCause) {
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

TEST_F(VpnSessionE2eTest, RuntimeEndingWhileConnectedIsAnError) {
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_EXIT_AFTER_MS", "1200"},
                                    {"QUORIX_RUNTIME_STUB_EXIT_MESSAGE", "dns: all servers failed"},
                                    {"QUORIX_RUNTIME_STUB_EXIT_CODE", "7"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("connected"));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-engine stage=runtime_exit_dns error=7"));
}

TEST_F(VpnSessionE2eTest, RejectedConfigurationIsReportedAsInvalidConfig) {
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_CHECK_FAIL", "json: invalid character 'x'"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("connecting"));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-check stage=runtime_exit_config_json error=1"));
    EXPECT_TRUE(logHas("role=helper-engine stage=config_check_failed"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=1"));
    EXPECT_FALSE(logHas("stage=job_created"));
}

TEST_F(VpnSessionE2eTest, HangingCheckIsKilledAtItsTimeLimit) {
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_CHECK_HANG", "1"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-engine stage=config_check_failed"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=1"));
}

TEST_F(VpnSessionE2eTest, StopAskedForDuringTheCheckIsHonouredRightAfterConnected) {
    // A runtime whose check takes a while, so the stop surely arrives during it.
    std::filesystem::rename(runtimeProgram(), _dir.path() / "runtime" / "stand-in");
    std::ofstream(runtimeProgram()) << "#!/bin/sh\nif [ \"$1\" = check ]; then sleep 0.3; fi\nexec \""
                                    << (_dir.path() / "runtime" / "stand-in").string() << "\" \"$@\"\n";
    std::filesystem::permissions(runtimeProgram(), std::filesystem::perms::owner_all);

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

TEST_F(VpnSessionE2eTest, SecondHelperExitsWith11WhileOneRuns) {
    ChannelHarness first(options());
    first.listen();
    ASSERT_TRUE(IsSuccess(first.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(first.waitForEvent("connected"));

    ChannelHarness second(options());
    second.listen();
    ASSERT_TRUE(IsSuccess(second.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(second.waitForEvent("error"));
    EXPECT_TRUE(logHas("role=helper stage=mutex_failed"));
    EXPECT_TRUE(logHas("role=main-worker stage=helper_exited error=11"));
    EXPECT_EQ(first.manager().GetState(), WindowsVpnState::connected) << "the running session is undisturbed";

    EXPECT_TRUE(IsSuccess(first.call("disconnect")));
    EXPECT_TRUE(first.waitForEvent("disconnected"));
}

TEST_F(VpnSessionE2eTest, DestroyingTheManagerWhileConnectedStopsTheHelperAndTheRuntime) {
    {
        ChannelHarness harness(options());
        harness.listen();
        ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
        ASSERT_TRUE(harness.waitForEvent("connected"));
    }  // the window closes: the manager is destroyed and waits for the helper
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
    EXPECT_TRUE(logHas("role=helper stage=exiting"));
}

TEST_F(VpnSessionE2eTest, KilledHelperTakesTheRuntimeWithIt) {
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    const auto helper = find(true);
    const auto runtime = find(false);
    ASSERT_TRUE(helper && runtime);
    ::kill(helper->pid, SIGKILL);
    EXPECT_TRUE(waitUntilGone(runtime->pid)) << "the runtime outlived its helper";
    EXPECT_TRUE(harness.waitForEvent("error"));
}

TEST_F(VpnSessionE2eTest, HelperStopsTheRuntimeAndExits0WhenTheUiProcessDies) {
    // Orphans of the killed UI process are re-parented to this process, so
    // the helper's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto configFile = _dir.path() / "config.json";
    std::ofstream(configFile) << Configuration();

    os::ErrorCode error = 0;
    auto output = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    ASSERT_TRUE(output);
    os::ChildProcessSetup setup;
    setup.program = "/bin/sh";
    setup.arguments = {"-c", "export QUORIX_VPN_TEST_TIMINGS='" + timings() + "'; exec \"$0\" --ui-driver \"$1\"",
                      _executable.string(), configFile.string()};
    setup.standardOutput = &output->writeEnd;
    auto ui = os::StartChildProcess(setup, error);
    ASSERT_TRUE(ui) << error;
    output->writeEnd.reset();

    std::string states;
    for (int i = 0; i < 200 && states.find("2\n") == std::string::npos; ++i) {
        pollfd ready{static_cast<int>(output->readEnd.native()), POLLIN, 0};
        if (::poll(&ready, 1, 50) == 1) {
            char buffer[64];
            const auto got = output->readEnd.readSome(buffer, error);
            if (got == 0) break;
            states.append(buffer, got);
        }
    }
    ASSERT_EQ(states, "1\n2\n") << "the UI process should report connecting, then connected";
    const auto helper = find(true);
    const auto runtime = find(false);
    ASSERT_TRUE(helper && runtime);

    ui->terminate(9);
    ASSERT_EQ(ui->wait(5s), os::WaitOutcome::signalled);
    int status = -1;
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(helper->pid, &status, WNOHANG) == helper->pid) break;
        std::this_thread::sleep_for(20ms);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(waitUntilGone(runtime->pid));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=0"));
}

// What the helper answers, and how it exits, when the UI side hands it
// something it cannot run: driven here by a bare pipe server standing in for
// the UI process.
TEST_F(VpnSessionE2eTest, HelperAnswersBadStartsWithOneErrorFrame) {
    struct Case {
        const char* name;
        std::string frameBytes;
        bool removeRuntime;
        const char* reply;
        std::uint32_t exitCode;
        const char* logLine;
    };
    const Case cases[] = {
        {"empty configuration", std::string(4, '\0'), false, "ERROR:invalid_config", 14,
         "role=helper stage=config_read_failed"},
        {"length above 2 MiB", std::string("\x01\x00\x20\x00", 4) + "xx", false, "ERROR:invalid_config", 14,
         "role=helper stage=config_read_failed"},
        {"runtime missing", std::string("\x02\x00\x00\x00{}", 6), true, "ERROR:runtime_missing", 17,
         "role=helper stage=runtime_files_missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeRuntime) std::filesystem::remove(runtimeProgram());
        os::ErrorCode error = 0;
        const auto name = MakePipeName(error);
        ASSERT_TRUE(name);
        auto pipe = os::ControlPipe::CreateServer(*name, error);
        ASSERT_TRUE(pipe);
        os::ChildProcessSetup setup;
        setup.program = launcher();
        setup.arguments = {_executable.string(), "--vpn-helper", *name, std::to_string(os::CurrentProcessId())};
        auto helper = os::StartChildProcess(setup, error);
        ASSERT_TRUE(helper);
        ASSERT_TRUE(pipe->waitForClient(helper.get(), 10s, error)) << error;
        ASSERT_EQ(pipe->writeSome(c.frameBytes, error), c.frameBytes.size());
        std::string reply;
        EXPECT_TRUE(ReadPipeFrame(*pipe, reply));
        EXPECT_EQ(reply, c.reply);
        ASSERT_EQ(helper->wait(10s), os::WaitOutcome::signalled);
        EXPECT_EQ(helper->exitCode(), c.exitCode);
        EXPECT_TRUE(logHas(c.logLine));
    }
}

TEST_F(VpnSessionE2eTest, MalformedHelperCommandLinesExit1WithoutLogging) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--vpn-helper", "pipe", "0"},   {"--vpn-helper", "pipe", ""},
        {"--vpn-helper", "pipe", "12a"}, {"--vpn-helper", "pipe", "-5"},
        {"--vpn-helper", "pipe", "99999999999"},
        {"--vpn-helper", "pipe"},  // two arguments: not helper mode at all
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

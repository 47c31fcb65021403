// Whole VPN sessions: the session manager and channel in this process, the
// real helper program (a copy of the test host beside a runtime folder) and
// the runtime stand-in, over the real control pipe. After every test no
// process started from the test's folder may be left, and the shared safe
// log must hold only well-formed lines without configuration, addresses,
// paths or runtime output. The scenarios the Windows suite runs too are in
// vpn_session_scenarios.h.
#include "channel_harness.h"
#include "tests/support/build_tree_path.h"
#include "host/vpn/helper.h"
#include "host/vpn/os/control_pipe.h"
#include "host/vpn/pipe_protocol.h"
#include "host/vpn/safe_log.h"
#include "temp_dir.h"
#include "vpn_session_scenarios.h"
#include "../../support/child_sanitizer_logs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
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

using test::session_scenarios::Configuration;
using test::session_scenarios::kNodeAddress;
using test::session_scenarios::kSecretMarker;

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
public:
    void SetUp() override {
        // The runtime workspace lives in the test folder, so the scan after
        // each test covers it too.
        ::setenv("XDG_DATA_HOME", (_dir.path() / "data").c_str(), 1);
        _executable = _dir.path() / "QuorixVezuziVizidu";
        std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST), _executable);
        std::filesystem::create_directory(_dir.path() / "runtime");
        std::filesystem::copy_file(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB), runtimeProgram());
        SetSafeLogDirectoryOverride(_dir.path());
        // The UI drivers, the helpers and the runtime stand-ins this test
        // starts write their sanitizer reports here (the launchers rename
        // the helper's).
        _sanitizerLogs.emplace(_dir.path() / "sanitizer");
    }

    void TearDown() override {
        SetSafeLogDirectoryOverride({});
        for (int i = 0; i < 100 && !ProcessesStartedFrom(_dir.path()).empty(); ++i) std::this_thread::sleep_for(50ms);
        for (const auto& process : ProcessesStartedFrom(_dir.path())) {
            ADD_FAILURE() << "left running: " << process.arguments[0] << " (pid " << process.pid << ")";
            ::kill(process.pid, SIGKILL);
        }
        const std::string reports = _sanitizerLogs->newReports();
        EXPECT_TRUE(reports.empty()) << reports;
        _sanitizerLogs.reset();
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
        // Nothing of the configuration may be left anywhere on disk: not in
        // the program's folder, the runtime folder or the workspace.
        std::error_code error;
        for (auto entry = std::filesystem::recursive_directory_iterator(_dir.path(), error);
             entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
            if (!entry->is_regular_file(error) || entry->path() == _configFile) continue;
            std::ifstream file(entry->path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content.find(kSecretMarker), std::string::npos) << "secret found in " << entry->path();
        }
        ::unsetenv("XDG_DATA_HOME");
    }

    std::filesystem::path runtimeProgram() const { return _dir.path() / "runtime" / "sing-box"; }

    // Later entries win, so a test can lengthen one limit with `_timings`.
    std::string timings() const {
        return "check=600,stabilization=300,forced=1000,orderly=3000,attempts=40,retry=50,lock=" +
               (_dir.path() / "lock").string() + _timings;
    }

    // Stands in for pkexec: starts the helper as the elevated program would,
    // with short time limits and the runtime stand-in's failure modes.
    // `body` is what the launcher does with the helper's command line.
    std::filesystem::path launcher(const std::map<std::string, std::string>& environment = {},
                                   const std::string& body = "exec \"$@\"") {
        const auto path = _dir.path() / ("launcher-" + std::to_string(_launchers++));
        std::ofstream script(path);
        script << "#!/bin/sh\nexport QUORIX_VPN_TEST_TIMINGS='" << timings() << "'\n"
               << quorix::testing::SanitizerLogExports(_dir.path() / "sanitizer" / "helper");
        for (const auto& [name, value] : environment) script << "export " << name << "='" << value << "'\n";
        script << body << "\n";
        script.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    WindowsVpnManagerOptions options(const std::map<std::string, std::string>& environment = {},
                                     const std::string& launcherBody = "exec \"$@\"") {
        WindowsVpnManagerOptions result;
        result.helperExecutable = _executable;
        result.elevation.launcher = launcher(environment, launcherBody);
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
            if (IsGroupWatcher(process.pid)) continue;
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

    // Replaces the runtime by a script that runs `prelude`, then the stand-in.
    void wrapRuntime(const std::string& prelude) {
        std::filesystem::rename(runtimeProgram(), standIn());
        std::ofstream(runtimeProgram()) << "#!/bin/sh\n" << prelude << "\nexec \"" << standIn().string()
                                        << "\" \"$@\"\n";
        std::filesystem::permissions(runtimeProgram(), std::filesystem::perms::owner_all);
    }
    std::filesystem::path standIn() const { return _dir.path() / "runtime" / "stand-in"; }

    // The helper started as pkexec would start it, for tests in which this
    // process serves the pipe itself instead of a session manager.
    std::unique_ptr<os::Process> startHelper(const std::string& pipeName, std::uint32_t uiProcessId) {
        os::ErrorCode error = 0;
        os::ChildProcessSetup setup;
        setup.program = launcher();
        setup.arguments = {_executable.string(), "--vpn-helper", pipeName, std::to_string(uiProcessId)};
        return os::StartChildProcess(setup, error);
    }

    // A UI process of its own (the test host's UI driver), to be killed.
    std::unique_ptr<os::Process> startUiDriver(os::AnonymousPipe& output,
                                               const std::map<std::string, std::string>& environment = {}) {
        _configFile = _dir.path() / "config.json";
        std::ofstream(_configFile) << Configuration();
        os::ErrorCode error = 0;
        os::ChildProcessSetup setup;
        setup.program = "/bin/sh";
        setup.arguments = {"-c", "export QUORIX_VPN_TEST_LAUNCHER='" + launcher(environment).string() +
                                     "'; exec \"$0\" --ui-driver \"$1\"",
                           _executable.string(), _configFile.string()};
        setup.standardOutput = &output.writeEnd;
        auto ui = os::StartChildProcess(setup, error);
        EXPECT_TRUE(ui) << error;
        output.writeEnd.reset();
        return ui;
    }

    // Waits until the check or the runtime runs (past its exec) with its
    // group's watcher in place: by then no child forked a moment ago still
    // looks like the helper, so find() tells the processes apart.
    bool waitForSupervisedRuntime(std::chrono::milliseconds limit = 10s) const {
        for (auto waited = 0ms; waited < limit; waited += 20ms) {
            int helpers = 0;
            int watchers = 0;
            bool runtime = false;
            for (const auto& process : ProcessesStartedFrom(_dir.path())) {
                if (IsGroupWatcher(process.pid)) {
                    ++watchers;
                } else if (process.arguments.size() > 1 && process.arguments[1] == "--vpn-helper") {
                    ++helpers;
                } else if (process.arguments[0] == runtimeProgram().string()) {
                    runtime = true;
                }
            }
            if (runtime && helpers == 1 && watchers == 1) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    static bool IsGroupWatcher(pid_t pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name == "quorix-watcher";
    }

    // What the shared scenarios ask of this system (vpn_session_scenarios.h).
    static constexpr const char* kLockRefusedLine = "role=helper stage=mutex_failed";
    std::vector<std::string> connectLogLines() const { return {}; }
    bool runtimeRuns() const { return find(false).has_value(); }
    void slowDownTheCheck() { wrapRuntime("if [ \"$1\" = check ]; then sleep 0.3; fi"); }
    void killHelperAndExpectTheRuntimeToEnd() {
        const auto helper = find(true);
        const auto runtime = find(false);
        ASSERT_TRUE(helper && runtime);
        ::kill(helper->pid, SIGKILL);
        EXPECT_TRUE(waitUntilGone(runtime->pid)) << "the runtime outlived its helper";
    }

    test::TempDir _dir;
    std::optional<quorix::testing::ChildSanitizerLogs> _sanitizerLogs;
    std::filesystem::path _executable;
    std::filesystem::path _configFile;  // written for a UI driver; holds the secret by design
    std::string _timings;
    int _launchers = 0;
};

// The scenarios both systems' suites run.
#define QUORIX_VPN_SESSION_TEST(name) \
    TEST_F(VpnSessionE2eTest, name) { test::session_scenarios::name(*this); }
QUORIX_VPN_SESSION_SCENARIOS(QUORIX_VPN_SESSION_TEST)
#undef QUORIX_VPN_SESSION_TEST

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

TEST_F(VpnSessionE2eTest, KilledHelperTakesTheRuntimeWithIt) {
    test::session_scenarios::KilledHelperTakesTheRuntimeWithIt(*this);
}

TEST_F(VpnSessionE2eTest, HelperStopsTheRuntimeAndExits0WhenTheUiProcessDies) {
    // Orphans of the killed UI process are re-parented to this process, so
    // the helper's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    os::ErrorCode error = 0;
    auto output = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    ASSERT_TRUE(output);
    auto ui = startUiDriver(*output);
    ASSERT_TRUE(ui);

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
        auto helper = startHelper(*name, os::CurrentProcessId());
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

// The UI process can die at any moment; whatever the helper started must go
// with it, also before the tunnel is up.
TEST_F(VpnSessionE2eTest, UiDyingBeforeConnectedTakesTheCheckOrTheRuntimeWithIt) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string timings;
        const char* waitFor;  // the log line after which the UI dies
    };
    const Case cases[] = {
        {"during the check", {{"QUORIX_RUNTIME_STUB_CHECK_HANG", "1"}}, ",check=20000",
         "role=helper-engine stage=config_check_start"},
        {"during the stabilization wait", {}, ",stabilization=20000", "role=helper-engine stage=stabilization_wait_start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(_dir.path() / kSafeLogFileName);
        _timings = c.timings;
        os::ErrorCode error = 0;
        auto output = os::CreateAnonymousPipe(os::ChildEnd::write, error);
        ASSERT_TRUE(output);
        auto ui = startUiDriver(*output, c.environment);
        ASSERT_TRUE(ui);
        ASSERT_TRUE(waitForLog(c.waitFor));
        ASSERT_TRUE(waitForSupervisedRuntime()) << "the check or the runtime runs";

        ui->terminate(9);
        ASSERT_EQ(ui->wait(5s), os::WaitOutcome::signalled);
        EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
        EXPECT_TRUE(logHas("role=helper-engine stage=ui_process_ended"));
        EXPECT_FALSE(logHas("stage=connected_frame_sent"));
        for (int i = 0; i < 100 && !ProcessesStartedFrom(_dir.path()).empty(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(ProcessesStartedFrom(_dir.path()).empty()) << "something the helper started is still running";
    }
}

TEST_F(VpnSessionE2eTest, HelperKilledBeforeConnectedTakesTheCheckWithIt) {
    _timings = ",check=20000";
    ChannelHarness harness(options({{"QUORIX_RUNTIME_STUB_CHECK_HANG", "1"}}));
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(waitForLog("role=helper-engine stage=config_check_start"));
    ASSERT_TRUE(waitForSupervisedRuntime()) << "the check runs";
    const auto helper = find(true);
    const auto check = find(false);
    ASSERT_TRUE(helper && check);
    ::kill(helper->pid, SIGKILL);
    EXPECT_TRUE(waitUntilGone(check->pid)) << "the check outlived its helper";
    EXPECT_TRUE(harness.waitForEvent("error"));
}

TEST_F(VpnSessionE2eTest, WhatTheRuntimeStartedDiesWithAKilledHelper) {
    // The runtime leaves a process of its own behind, in its group.
    std::filesystem::copy_file("/bin/sleep", _dir.path() / "descendant");
    wrapRuntime("if [ \"$1\" = run ]; then \"" + (_dir.path() / "descendant").string() + "\" 600 & fi");
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    ASSERT_TRUE(harness.waitForEvent("connected"));
    const auto helper = find(true);
    ASSERT_TRUE(helper);
    std::optional<ProcessInfo> descendant;
    for (const auto& process : ProcessesStartedFrom(_dir.path())) {
        if (process.arguments[0] == (_dir.path() / "descendant").string()) descendant = process;
    }
    ASSERT_TRUE(descendant);
    ::kill(helper->pid, SIGKILL);
    EXPECT_TRUE(waitUntilGone(descendant->pid)) << "the runtime's own child outlived the helper";
    EXPECT_TRUE(harness.waitForEvent("error"));
}

TEST_F(VpnSessionE2eTest, CheckThatPrintsMoreThanAPipeHoldsStillPasses) {
    // Half a megabyte of warnings before the check answers.
    wrapRuntime("if [ \"$1\" = check ]; then head -c 500000 /dev/zero | tr '\\000' w; fi");
    _timings = ",check=5000";
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("connected"));
    EXPECT_TRUE(logHas("role=helper-engine stage=config_check_passed"));
    EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
    EXPECT_TRUE(harness.waitForEvent("disconnected"));
}

TEST_F(VpnSessionE2eTest, ForbiddenSettingsAreRefusedBeforeTheRuntimeSeesThem) {
    std::string config = Configuration();
    // The runtime would read "Output" as "output": a log file written as root.
    config.insert(1, R"("log":{"disabled":true,"Output":"/etc/cron.d/owned"},)");
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", config}})));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=exiting"));
    EXPECT_TRUE(logHas("role=helper-engine stage=config_refused_unknown_setting"));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=1"));
    EXPECT_FALSE(logHas("role=helper-check")) << "the runtime was never asked";
    EXPECT_FALSE(logHas("stage=job_created"));
}

TEST_F(VpnSessionE2eTest, ReleaseHelperRefusesARuntimeOthersCouldHaveWritten) {
    // The test folder lies under /tmp, which anyone may write to.
    _timings = ",trust=admin";
    ChannelHarness harness(options());
    harness.listen();
    ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
    EXPECT_TRUE(harness.waitForEvent("error"));
    EXPECT_TRUE(waitForLog("role=helper stage=runtime_writable_by_others"));
    EXPECT_FALSE(logHas("role=helper-engine")) << "nothing was started";
    EXPECT_FALSE(find(false).has_value());
}

TEST_F(VpnSessionE2eTest, ElevationLauncherOutcomes) {
    struct Case {
        const char* name;
        std::string body;
        std::chrono::milliseconds authenticationLimit;
        const char* finalEvent;
    };
    const Case cases[] = {
        // pkexec: 126 the user dismissed the dialog, 127 not authorized or failed.
        {"dismissed", "exit 126", 60s, "disconnected"},
        {"not authorized", "exit 127", 60s, "error"},
        // The password takes longer than the connection limit: still fine,
        // the limit counts from when the helper runs.
        {"slow password", "sleep 2; exec \"$@\"", 60s, "connected"},
        // A prompt left open is given up on at the authentication limit.
        {"prompt left open", "sleep 4", 1500ms, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = options({}, c.body);
        settings.pipeConnectLimit = 1s;
        settings.authenticationLimit = c.authenticationLimit;
        ChannelHarness harness(settings);
        harness.listen();
        ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
        EXPECT_TRUE(harness.waitForEvent("connecting"));
        EXPECT_TRUE(harness.waitForEvent(c.finalEvent, 20s));
        harness.settle();
        EXPECT_EQ(harness.events.back(), c.finalEvent);
        if (std::string(c.finalEvent) == "connected") {
            EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
            EXPECT_TRUE(harness.waitForEvent("disconnected"));
        }
    }
}

// A helper that misbehaves on the pipe never brings the UI side down or
// leaves it in an active state.
TEST_F(VpnSessionE2eTest, UiSideSurvivesAMisbehavingHelper) {
    struct Case {
        const char* mode;
        bool disconnectAfterConfig;
        std::vector<std::string> events;  // after "connecting"
    };
    const Case cases[] = {
        {"oversized", false, {"error"}},
        {"garbage", false, {"connected", "error"}},
        {"connected-after-stop", true, {"disconnecting", "connected", "disconnected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(_dir.path() / kSafeLogFileName);
        ChannelHarness harness(
            options({}, std::string("exec \"$1\" --fake-helper ") + c.mode + " \"$3\" \"$4\""));
        harness.listen();
        ASSERT_TRUE(IsSuccess(harness.call("connect", EncodableMap{{"config", Configuration()}})));
        EXPECT_TRUE(harness.waitForEvent("connecting"));
        if (c.disconnectAfterConfig) {
            ASSERT_TRUE(waitForLog("role=main-worker stage=config_sent"));
            EXPECT_TRUE(IsSuccess(harness.call("disconnect")));
        }
        EXPECT_TRUE(harness.waitForEvent(c.events.back()));
        harness.settle(500ms);
        const std::vector<std::string> seen(harness.events.begin() + 2, harness.events.end());
        EXPECT_EQ(seen, c.events);
        EXPECT_NE(harness.manager().GetState(), WindowsVpnState::connecting);
    }
}

TEST_F(VpnSessionE2eTest, StopListenerEndsWithoutStoppingOnAnUnknownFrame) {
    os::ErrorCode error = 0;
    const auto name = MakePipeName(error);
    ASSERT_TRUE(name);
    auto pipe = os::ControlPipe::CreateServer(*name, error);
    ASSERT_TRUE(pipe);
    auto helper = startHelper(*name, os::CurrentProcessId());
    ASSERT_TRUE(helper);
    ASSERT_TRUE(pipe->waitForClient(helper.get(), 10s, error)) << error;
    ASSERT_TRUE(WritePipeFrame(*pipe, Configuration()));
    std::string frame;
    ASSERT_TRUE(ReadPipeFrame(*pipe, frame));
    ASSERT_EQ(frame, kConnectedFrame);

    ASSERT_TRUE(WritePipeFrame(*pipe, "STOP!"));
    // The helper's line for it: the frame has been read and was not a stop.
    ASSERT_TRUE(waitForLog("role=helper stage=stop_listener_ended"));
    EXPECT_FALSE(helper->hasExited()) << "an unknown frame is not a stop";
    const auto runtime = find(false);
    ASSERT_TRUE(runtime) << "the runtime still runs";
    // The listener has ended: not even a closed pipe stops the session now,
    // only the end of the UI process, of the helper or of the runtime.
    pipe->breakConnection();
    // The runtime's end is the marker. Had the frame or the closed pipe
    // stopped the session, it would have ended as disconnected (error=0)
    // before this; it must end as a runtime that exited by itself.
    ::kill(runtime->pid, SIGKILL);
    ASSERT_EQ(helper->wait(10s), os::WaitOutcome::signalled);
    EXPECT_EQ(helper->exitCode(), static_cast<std::uint32_t>(helper_exit::kSessionFailed));
    EXPECT_TRUE(logHas("role=helper stage=engine_session_end error=3"));
    EXPECT_FALSE(logHas("role=helper stage=engine_session_end error=0"));
    EXPECT_LT(logPosition("role=helper stage=stop_listener_ended"), logPosition("role=helper stage=engine_session_end"));
    EXPECT_TRUE(waitUntilGone(runtime->pid));
}

TEST_F(VpnSessionE2eTest, HelperRefusesAPipeNameOfAnotherForm) {
    for (const std::string name : {"/run/systemd/private", "/tmp/quorix-vpn-0123", "quorix-vpn-x"}) {
        auto helper = startHelper(name, os::CurrentProcessId());
        ASSERT_TRUE(helper);
        ASSERT_EQ(helper->wait(10s), os::WaitOutcome::signalled);
        EXPECT_EQ(helper->exitCode(), 1u) << name;
    }
    EXPECT_TRUE(logHas("role=helper stage=pipe_name_refused"));
    EXPECT_FALSE(logHas("role=helper stage=pipe_opened"));
}

TEST_F(VpnSessionE2eTest, HelperExits12WhenTheUiEndsBeforeThePipeExists) {
    os::ErrorCode error = 0;
    // A name of the right form whose pipe is never made.
    const auto name = MakePipeName(error);
    ASSERT_TRUE(name);
    os::ChildProcessSetup uiSetup;
    uiSetup.program = "/bin/sleep";
    uiSetup.arguments = {"0.5"};
    auto ui = os::StartChildProcess(uiSetup, error);
    ASSERT_TRUE(ui);
    auto helper = startHelper(*name, ui->id());
    ASSERT_TRUE(helper);
    ASSERT_EQ(helper->wait(10s), os::WaitOutcome::signalled);
    EXPECT_EQ(helper->exitCode(), 12u);
    EXPECT_FALSE(logHas("stage=pipe_open_failed"));
}

}  // namespace
}  // namespace quorix::vpn

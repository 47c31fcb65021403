// What our own code adds to a connect, and what a connected, idle tunnel
// costs this process, measured with the real pieces in one process: the
// controller, the native channel and session manager, the helper program
// and the runtime stand-in serving three loopback nodes.
//
//   connect overhead   time from connect() to the "connected" notification,
//                      minus the stand-in's own configuration check (timed
//                      separately by running it by hand) and minus the
//                      helper's stabilization wait; median of several connects
//   idle cpu           user + system time over a minute of connected idling
//                      with statistics polled once a second, as a share of
//                      one core: this process (controller and native side,
//                      as in the UI process) and the helper with the runtime
//                      stand-in beside it
//   poll growth        resident size of this process after 3,600 statistics
//                      polls at a short period, against its size after the
//                      first 100 (the controller and the native side built
//                      as the program builds them, with the controller's
//                      poll period shortened)
//
// Prints the figures beside their goals, and with --figures FILE writes them
// as JSON for scripts/bench; fails only when the set-up does. The helper is
// the Qt-free helper test host unless --helper PROGRAM names another (the
// program itself, which runs as the helper in use); --connects-only stops
// after the connects.
#include "embedded_vpn_config.h"
#include "tests/support/build_tree_path.h"
#include "embedded_vpn_runtime_client.h"
#include "models_json.h"
#include "process_figures.h"
#include "runtime_stub_harness.h"
#include "support/embedded_vpn_native_rig.h"
#include "tests/support/await_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using quorix::testing::awaitTask;
using quorix::testing::EmbeddedVpnStack;
using quorix::testing::NativeVpnFolder;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConnects = 5;
constexpr int kChecks = 7;
constexpr auto kStabilization = 1800ms;  // the helper's own default, set explicitly
constexpr auto kIdleSpan = 60s;
constexpr int kPollsMeasured = 3600;
// Polls before the baseline: by then every buffer a poll needs has been
// allocated once and the runtime stand-in's answers have their full size.
constexpr int kPollsBeforeBaseline = 100;
// Short enough that 3,600 polls take under a minute; a poll still waits for
// the previous one, so the pace is the round trip's when that is longer.
constexpr auto kShortPollPeriod = 10ms;

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string figures(const std::vector<double>& values) {
    std::string text;
    for (const double value : values) text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(value));
    return text;
}

// Runs the event loop for `span` without spinning.
void idle(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        idle(5ms);
    }
    return true;
}

// One run of "<runtime> check -c stdin" with `config` on its input, from the
// start of the process to its exit, as the helper runs it; nothing when it
// does not pass.
std::optional<double> timedCheck(const std::string& runtime, const std::string& config) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = runtime;
    std::string check = "check", flag = "-c", source = "stdin";
    char* arguments[] = {program.data(), check.data(), flag.data(), source.data(), nullptr};
    const auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (spawned != 0) {
        ::close(input[1]);
        return std::nullopt;
    }
    std::string_view left = config;
    while (!left.empty()) {
        const ssize_t written = ::write(input[1], left.data(), left.size());
        if (written <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(input[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto ended = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return milliseconds(ended - started);
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) { return static_cast<double>(value.tv_sec) + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the processes in `pids` that are still alive.
double cpuSecondsOf(const std::vector<pid_t>& pids) {
    double total = 0;
    for (const pid_t pid : pids) total += quorix::bench::cpuSecondsOf(pid).value_or(0);
    return total;
}

std::vector<pid_t> pidsOf(const std::vector<quorix::testing::StartedProcess>& processes) {
    std::vector<pid_t> pids;
    for (const auto& process : processes) pids.push_back(process.pid);
    return pids;
}

struct MemoryNow {
    double rss = 0, pss = 0, anonymous = 0;  // MB
};

MemoryNow memoryNow() {
    const auto megabytes = [](std::optional<long> kilobytes) {
        return static_cast<double>(kilobytes.value_or(0)) / 1024.0;
    };
    const pid_t self = ::getpid();
    return {megabytes(quorix::bench::rssKilobytesOf(self)), megabytes(quorix::bench::pssKilobytesOf(self)),
            megabytes(quorix::bench::anonymousKilobytesOf(self))};
}

int fail(const char* what) {
    std::fprintf(stderr, "embedded_vpn_connect_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string figuresPath;
    std::string helperProgram = quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST);
    bool connectsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--connects-only") == 0) connectsOnly = true;
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--figures") == 0) figuresPath = argv[i + 1];
        if (std::strcmp(argv[i], "--helper") == 0) helperProgram = argv[i + 1];
    }
    const auto writeFigures = [&figuresPath](const Json& figures) {
        if (figuresPath.empty()) return true;
        std::ofstream out(figuresPath);
        out << figures.dump(2) << "\n";
        return static_cast<bool>(out);
    };
    Json written = Json::object();
    std::vector<std::unique_ptr<runtime_stub_test::GreetingNode>> nodes;
    QList<quint16> ports;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_unique<runtime_stub_test::GreetingNode>());
        ports.append(nodes.back()->port());
    }
    NativeVpnFolder folder(QString::fromStdString(helperProgram),
                           QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB)));
    if (!folder.isValid()) return fail("cannot prepare the program folder");
    const std::string timings = "check=15000,stabilization=" + std::to_string(kStabilization.count()) +
                                ",forced=1000,orderly=3000,attempts=40,retry=50";
    auto stack = std::make_unique<EmbeddedVpnStack>(folder.managerOptions(timings));
    EmbeddedVpnController& vpn = stack->controller();

    // The start's own state query must be answered before the first connect.
    int changes = 0;
    const auto counting = QObject::connect(&vpn, &EmbeddedVpnController::changed, [&changes] { ++changes; });
    if (!runEventsUntil([&changes] { return changes >= 2; }, 10s)) return fail("the controller did not start");
    QObject::disconnect(counting);
    awaitTask(vpn.synchronizeCurrentVpnState(quorix::testing::loopbackDeviceState(ports)));

    // The stand-in's own check of the very document a connect sends.
    QStringList links;
    for (const quint16 port : ports) links.append(quorix::testing::loopbackNodeLink(port));
    const auto client = awaitTask(WindowsClashRuntimeClient::create());
    const std::string config = client->attachToConfig(buildEmbeddedVpnMultiNodeConfig(
        links, vpn.applicationPackageIds(), vpn.applicationRoutingEnabled(), vpn.applicationRoutingMode(),
        vpn.directDomainSuffixes(), vpn.rulesRouting(), std::nullopt));
    std::vector<double> checks;
    for (int i = 0; i < kChecks; ++i) {
        const auto time = timedCheck(folder.runtimeProgram().string(), config);
        if (!time) return fail("the stand-in refused the configuration");
        checks.push_back(*time);
    }

    // (i) Whole connects, each from a clean start: no helper left running.
    std::vector<double> connects;
    for (int i = 0; i < kConnects; ++i) {
        std::optional<Clock::time_point> connectedAt;
        const auto watching = QObject::connect(&vpn, &EmbeddedVpnController::changed, [&] {
            if (!connectedAt && vpn.state() == EmbeddedVpnState::connected) connectedAt = Clock::now();
        });
        const auto started = Clock::now();
        auto connecting = vpn.connect();
        const bool reached = runEventsUntil([&] { return connectedAt.has_value() || connecting.isReady(); }, 60s);
        QObject::disconnect(watching);
        if (!reached || !awaitTask(std::move(connecting)) || !connectedAt) return fail("a connect failed");
        connects.push_back(milliseconds(*connectedAt - started));

        awaitTask(vpn.disconnect());
        if (!runEventsUntil([&] { return vpn.state() == EmbeddedVpnState::disconnected && folder.leftRunning().empty(); },
                            30s)) {
            return fail("a disconnect did not end the session");
        }
    }
    const double connectMedian = median(connects);
    const double checkMedian = median(checks);
    const double stabilization = static_cast<double>(kStabilization.count());
    std::printf("connect to connected: median %.0f ms (runs: %s)\n", connectMedian, figures(connects).c_str());
    std::printf("runtime check by itself: median %.1f ms (runs: %s)\n", checkMedian, figures(checks).c_str());
    std::printf("stabilization wait: %.0f ms\n", stabilization);
    std::printf("connect overhead: %.0f ms (goal <= 50 ms)\n", connectMedian - checkMedian - stabilization);
    std::fflush(stdout);
    written["connect"] = {{"connect_ms", connects},
                          {"connect_median_ms", connectMedian},
                          {"check_ms", checks},
                          {"check_median_ms", checkMedian},
                          {"stabilization_ms", stabilization},
                          {"overhead_ms", connectMedian - checkMedian - stabilization}};
    if (connectsOnly) {
        stack.reset();
        if (!runEventsUntil([&] { return folder.leftRunning().empty(); }, 10s)) return fail("processes left running");
        return writeFigures(written) ? 0 : fail("cannot write the figures file");
    }

    // (ii) Connected and idle, statistics polled once a second.
    if (!awaitTask(vpn.connect(), 60000)) return fail("the connect for the idle measurement failed");
    idle(2s);  // the first polls and the runtime's first URL tests are over
    if (vpn.state() != EmbeddedVpnState::connected || !vpn.isPolling()) return fail("not connected and polling");
    int polls = 0;
    const auto polling = QObject::connect(&vpn, &EmbeddedVpnController::changed, [&polls] { ++polls; });
    // The helper, the runtime and the runtime group's watcher.
    const std::vector<pid_t> beside = pidsOf(folder.leftRunning());
    const double cpuBefore = cpuSeconds();
    const double besideBefore = cpuSecondsOf(beside);
    const auto idleStart = Clock::now();
    idle(kIdleSpan);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    const double besideUsed = cpuSecondsOf(beside) - besideBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    QObject::disconnect(polling);
    if (vpn.state() != EmbeddedVpnState::connected) return fail("the tunnel went down while idle");
    std::printf("idle cpu while connected: %.2f %% of one core over %.0f s (goal <= 1 %%); %d statistics updates\n",
                100.0 * cpuUsed / wall, wall, polls);
    std::printf("idle cpu of the helper and the runtime stand-in beside it: %.2f %% of one core (%zu processes)\n",
                100.0 * besideUsed / wall, beside.size());
    std::fflush(stdout);
    written["idle"] = {{"seconds", wall},
                       {"statistics_updates", polls},
                       {"this_process_cpu_percent", 100.0 * cpuUsed / wall},
                       {"helper_and_runtime_cpu_percent", 100.0 * besideUsed / wall},
                       {"helper_and_runtime_processes", beside.size()}};

    awaitTask(vpn.disconnect());
    runEventsUntil([&] { return vpn.state() == EmbeddedVpnState::disconnected; }, 30s);
    stack.reset();
    if (!runEventsUntil([&] { return folder.leftRunning().empty(); }, 10s)) return fail("processes left running");

    // (iii) Memory across many polls: the same pieces, polling every few
    // milliseconds instead of once a second.
    EmbeddedVpnControllerOptions fastPolling = EmbeddedVpnStack::defaultControllerOptions();
    fastPolling.pollPeriod = kShortPollPeriod;
    stack = std::make_unique<EmbeddedVpnStack>(folder.managerOptions(timings), fastPolling);
    EmbeddedVpnController& polled = stack->controller();
    changes = 0;
    const auto starting = QObject::connect(&polled, &EmbeddedVpnController::changed, [&changes] { ++changes; });
    if (!runEventsUntil([&changes] { return changes >= 2; }, 10s)) return fail("the second controller did not start");
    QObject::disconnect(starting);
    awaitTask(polled.synchronizeCurrentVpnState(quorix::testing::loopbackDeviceState(ports)));
    // Every finished poll notifies once; while connected and untouched
    // nothing else does.
    int finishedPolls = -1;
    const auto countingPolls = QObject::connect(&polled, &EmbeddedVpnController::changed, [&] {
        if (finishedPolls >= 0) ++finishedPolls;
    });
    if (!awaitTask(polled.connect(), 60000)) return fail("the connect for the poll measurement failed");
    idle(2s);
    if (polled.state() != EmbeddedVpnState::connected || !polled.isPolling()) return fail("not connected and polling");
    finishedPolls = 0;
    const auto pollStart = Clock::now();
    if (!runEventsUntil([&] { return finishedPolls >= kPollsBeforeBaseline; }, 120s)) return fail("polls stalled");
    const MemoryNow baseline = memoryNow();
    if (!runEventsUntil([&] { return finishedPolls >= kPollsBeforeBaseline + kPollsMeasured; }, 600s)) {
        return fail("polls stalled");
    }
    const MemoryNow after = memoryNow();
    const double pollSeconds = std::chrono::duration<double>(Clock::now() - pollStart).count();
    QObject::disconnect(countingPolls);
    if (polled.state() != EmbeddedVpnState::connected) return fail("the tunnel went down while polling");
    std::printf("memory after %d polls: %.2f MB RSS; after %d more: %.2f MB; growth %.2f MB (goal <= 2 MB); "
                "anonymous %+.2f MB, PSS %+.2f MB; %.1f s, %d ms period\n",
                kPollsBeforeBaseline, baseline.rss, kPollsMeasured, after.rss, after.rss - baseline.rss,
                after.anonymous - baseline.anonymous, after.pss - baseline.pss, pollSeconds,
                static_cast<int>(kShortPollPeriod.count()));
    std::fflush(stdout);
    written["polls"] = {{"period_ms", kShortPollPeriod.count()},
                        {"polls_before_baseline", kPollsBeforeBaseline},
                        {"polls_measured", kPollsMeasured},
                        {"seconds", pollSeconds},
                        {"rss_baseline_mb", baseline.rss},
                        {"rss_after_mb", after.rss},
                        {"growth_mb", after.rss - baseline.rss},
                        {"anonymous_growth_mb", after.anonymous - baseline.anonymous},
                        {"pss_growth_mb", after.pss - baseline.pss}};

    awaitTask(polled.disconnect());
    runEventsUntil([&] { return polled.state() == EmbeddedVpnState::disconnected; }, 30s);
    stack.reset();
    if (!runEventsUntil([&] { return folder.leftRunning().empty(); }, 10s)) return fail("processes left running");

    return writeFigures(written) ? 0 : fail("cannot write the figures file");
}

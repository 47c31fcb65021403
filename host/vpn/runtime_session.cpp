#include "runtime_session.h"

#include "runtime_config_policy.h"
#include "runtime_output.h"
#include "safe_log.h"
#include "secure_wipe.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace quorix::vpn {

namespace {

constexpr std::string_view kEngineRole = "helper-engine";
constexpr std::string_view kCheckRole = "helper-check";

// The wait results the log records for the stabilization wait (the values
// of the Windows wait functions, kept on every platform so logs compare).
constexpr std::uint32_t kWaitEnded = 0;
constexpr std::uint32_t kWaitTimedOut = 258;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// Feeds the configuration to a child's standard input on its own thread, so
// a child that never reads it cannot hold the helper past its time limits:
// killing the child ends the write.
class ChildInputWriter {
public:
    ChildInputWriter(os::FileHandle input, const std::string& text) : _input(std::move(input)) {
        _thread = std::thread([this, &text] {
            os::ErrorCode error = 0;
            _succeeded = _input.writeAll(text, error);
            _input.reset();  // the child sees the end of its input
            _finished = true;
        });
    }
    ~ChildInputWriter() { join(); }
    ChildInputWriter(const ChildInputWriter&) = delete;
    ChildInputWriter& operator=(const ChildInputWriter&) = delete;

    bool finished() const { return _finished; }
    // Waits for the write to end; only call once the child has read
    // everything or has been killed. Returns whether all was written.
    bool join() {
        if (_thread.joinable()) _thread.join();
        return _succeeded;
    }

private:
    os::FileHandle _input;
    std::atomic<bool> _succeeded{false};
    std::atomic<bool> _finished{false};
    std::thread _thread;
};

os::ChildProcessSetup RuntimeProcessSetup(const os::RuntimeImage& runtime, const std::filesystem::path& runtimeDirectory,
                                          std::string_view mode, const os::AnonymousPipe& input,
                                          const os::AnonymousPipe& output) {
    os::ChildProcessSetup setup;
    setup.program = runtime.path();
    setup.image = &runtime;
    setup.arguments = {std::string(mode), "-c", "stdin"};
    setup.workingDirectory = runtimeDirectory;
    setup.standardInput = &input.readEnd;
    setup.standardOutput = &output.writeEnd;
    setup.bindToParentLifetime = true;
    return setup;
}

// Collects a child's output on its own thread for as long as the child (or
// anything it started) holds the pipe open, keeping the first 64 KiB.
class OutputCollector {
public:
    explicit OutputCollector(os::FileHandle& pipe)
        : _thread([this, &pipe] { _output = ReadPipeToEnd(pipe); }) {}
    ~OutputCollector() {
        join();
        WipeText(_output);
    }
    OutputCollector(const OutputCollector&) = delete;
    OutputCollector& operator=(const OutputCollector&) = delete;

    // Only once every writer is gone (the child's group has ended).
    const std::string& join() {
        if (_thread.joinable()) _thread.join();
        return _output;
    }

private:
    std::string _output;
    std::thread _thread;
};

}  // namespace

std::string_view RuntimeSessionResultName(RuntimeSessionResult result) {
    switch (result) {
    case RuntimeSessionResult::disconnected: return "disconnected";
    case RuntimeSessionResult::invalidConfig: return "invalid_config";
    case RuntimeSessionResult::runtimeMissing: return "runtime_missing";
    case RuntimeSessionResult::runtimeExited: return "runtime_exited";
    case RuntimeSessionResult::cancelled: return "cancelled";
    case RuntimeSessionResult::runtimeIoError: return "runtime_io_error";
    }
    return "runtime_io_error";
}

ConfigCheckOutcome CheckRuntimeConfig(const os::RuntimeImage& runtime, const std::string& config,
                                      const std::filesystem::path& runtimeDirectory, const os::Process& uiProcess,
                                      const RuntimeTimeLimits& limits) {
    os::ErrorCode error = 0;
    auto input = os::CreateAnonymousPipe(os::ChildEnd::read, error);
    auto output = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    // Declared before the job: the job is destroyed first and takes anything
    // the check started with it while the check is still a known process.
    std::unique_ptr<os::Process> process;
    auto job = os::ProcessJob::Create(error);
    if (!input || !output || !job || !job->enableKillOnClose(error)) return ConfigCheckOutcome::failed;
    process = os::StartChildProcess(RuntimeProcessSetup(runtime, runtimeDirectory, "check", *input, *output), error);
    if (!process) return ConfigCheckOutcome::failed;
    input->readEnd.reset();
    output->writeEnd.reset();
    if (!job->assign(*process, error)) {
        process->terminate(1);
        process->wait(limits.forcedStopWait);
        return ConfigCheckOutcome::failed;
    }

    ChildInputWriter writer(std::move(input->writeEnd), config);
    OutputCollector collector(output->readEnd);
    const auto ended = os::WaitForAny({process.get(), &uiProcess}, limits.configCheck);
    const bool checkEnded = ended.outcome == os::WaitOutcome::signalled && ended.index == 0;
    if (checkEnded && writer.join()) {
        const auto exitCode = process->exitCode();
        job->terminate(1);  // whatever the check left behind, so its output pipe closes
        const std::string& text = collector.join();
        if (!exitCode) return ConfigCheckOutcome::failed;
        if (*exitCode != 0) WriteSafeLog(kCheckRole, ClassifyRuntimeOutput(text), *exitCode);
        return *exitCode == 0 ? ConfigCheckOutcome::passed : ConfigCheckOutcome::failed;
    }
    job->terminate(1);
    process->wait(limits.forcedStopWait);
    writer.join();
    collector.join();
    const bool uiEnded = ended.outcome == os::WaitOutcome::signalled && ended.index == 1;
    return uiEnded ? ConfigCheckOutcome::uiEnded : ConfigCheckOutcome::failed;
}

RuntimeSessionResult RunRuntimeSession(const os::RuntimeImage& runtimeImage, std::string& config,
                                       const std::filesystem::path& runtimeDirectory, const os::Event& stop,
                                       const os::Process& uiProcess, const std::function<void()>& onConnected,
                                       const RuntimeTimeLimits& limits) {
    ScopedWipe wipeConfig(config);

    WriteSafeLog(kEngineRole, "config_check_start");
    if (const auto refused = FindForbiddenRuntimeSetting(config)) {
        WriteSafeLog(kEngineRole, *refused);
        WriteSafeLog(kEngineRole, "config_check_failed");
        return RuntimeSessionResult::invalidConfig;
    }
    const auto check = CheckRuntimeConfig(runtimeImage, config, runtimeDirectory, uiProcess, limits);
    if (check == ConfigCheckOutcome::uiEnded) {
        WriteSafeLog(kEngineRole, "ui_process_ended");
        return RuntimeSessionResult::cancelled;
    }
    if (check != ConfigCheckOutcome::passed) {
        WriteSafeLog(kEngineRole, "config_check_failed");
        return RuntimeSessionResult::invalidConfig;
    }
    WriteSafeLog(kEngineRole, "config_check_passed");
    if (stop.isSet()) return RuntimeSessionResult::cancelled;

    // Declared before the job: the job is destroyed first and kills the
    // whole group while the runtime is still a known, unreaped process.
    std::unique_ptr<os::Process> runtime;
    os::ErrorCode error = 0;
    auto job = os::ProcessJob::Create(error);
    if (!job) return RuntimeSessionResult::runtimeIoError;
    WriteSafeLog(kEngineRole, "job_created");
    if (!job->enableKillOnClose(error)) return RuntimeSessionResult::runtimeIoError;

    auto input = os::CreateAnonymousPipe(os::ChildEnd::read, error);
    if (!input) return RuntimeSessionResult::runtimeIoError;
    auto diagnostic = os::CreateAnonymousPipe(os::ChildEnd::write, error);
    if (!diagnostic) return RuntimeSessionResult::runtimeIoError;
    WriteSafeLog(kEngineRole, "diagnostic_pipe_created");

    // Started held before its first instruction, so it is under the job's
    // supervision before it runs any code.
    auto setup = RuntimeProcessSetup(runtimeImage, runtimeDirectory, "run", *input, *diagnostic);
    setup.suspended = true;
    runtime = os::StartChildProcess(setup, error);
    if (!runtime) return RuntimeSessionResult::runtimeIoError;
    input->readEnd.reset();
    diagnostic->writeEnd.reset();
    WriteSafeLog(kEngineRole, "process_created");

    if (!job->assign(*runtime, error)) {
        runtime->terminate(1);
        return RuntimeSessionResult::runtimeIoError;
    }
    WriteSafeLog(kEngineRole, "job_assigned");
    if (!runtime->resume(error)) {
        job->terminate(1);
        return RuntimeSessionResult::runtimeIoError;
    }
    WriteSafeLog(kEngineRole, "process_resumed");

    ChildInputWriter writer(std::move(input->writeEnd), config);
    OutputCollector collector(diagnostic->readEnd);
    // Every way out ends the runtime (where it still runs) before joining
    // the threads that wait on its pipes.
    const auto stopRuntime = [&](std::uint32_t exitCode, std::chrono::milliseconds wait) {
        job->terminate(exitCode);
        if (runtime->wait(wait) != os::WaitOutcome::signalled) job->terminate(1);
        writer.join();
        collector.join();
    };
    // The runtime ended by itself: anything it left behind goes too, so the
    // output pipe closes and the collector ends.
    const auto runtimeEnded = [&] {
        const std::uint32_t exitCode = runtime->exitCode().value_or(1);
        job->terminate(1);
        writer.join();
        collector.join();
        return exitCode;
    };

    WriteSafeLog(kEngineRole, "stabilization_wait_start");
    const auto stabilization = os::WaitForAny({runtime.get(), &uiProcess}, limits.stabilization);
    if (stabilization.outcome == os::WaitOutcome::signalled && stabilization.index == 1) {
        // Nobody is left to use the tunnel.
        WriteSafeLog(kEngineRole, "ui_process_ended");
        stopRuntime(0, limits.orderlyStopWait);
        return RuntimeSessionResult::cancelled;
    }
    WriteSafeLog(kEngineRole, "stabilization_wait_end",
                 stabilization.outcome == os::WaitOutcome::signalled  ? kWaitEnded
                 : stabilization.outcome == os::WaitOutcome::timedOut ? kWaitTimedOut
                                                                      : kWaitFailed);
    if (stabilization.outcome == os::WaitOutcome::signalled) {
        const std::uint32_t exitCode = runtimeEnded();
        WriteSafeLog(kEngineRole, "diagnostic_read_finished");
        WriteSafeLog(kEngineRole, ClassifyRuntimeOutput(collector.join()), exitCode);
        return RuntimeSessionResult::runtimeExited;
    }
    // A runtime that is still up but has not taken its whole configuration
    // is not running the tunnel.
    if (stabilization.outcome == os::WaitOutcome::failed || !writer.finished() || !writer.join()) {
        stopRuntime(1, limits.forcedStopWait);
        return RuntimeSessionResult::runtimeIoError;
    }
    WipeText(config);

    WriteSafeLog(kEngineRole, "stabilization_passed");
    WriteSafeLog(kEngineRole, "connected_notify");
    onConnected();
    const auto ended = os::WaitForAny({runtime.get(), &stop, &uiProcess}, os::kWaitForever);
    if (ended.outcome == os::WaitOutcome::signalled && ended.index == 0) {
        const std::uint32_t exitCode = runtimeEnded();
        WriteSafeLog(kEngineRole, ClassifyRuntimeOutput(collector.join()), exitCode);
        return RuntimeSessionResult::runtimeExited;
    }
    if (ended.outcome == os::WaitOutcome::signalled) {
        stopRuntime(0, limits.orderlyStopWait);
        return RuntimeSessionResult::disconnected;
    }
    stopRuntime(1, limits.forcedStopWait);
    return RuntimeSessionResult::runtimeIoError;
}

}  // namespace quorix::vpn

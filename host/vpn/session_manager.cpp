/*
 * Runs one VPN session at a time, from the connect request to a settled state. Connect checks the
 * configuration, stores a new pipe, announces the connecting state and starts a worker thread; the
 * worker launches the helper, waits for it on the pipe, sends the configuration and turns the
 * helper's frames into state changes. Disconnect mostly just raises a flag and moves the state,
 * and the worker's loop sends the stop frame when it sees the flag. The threads share the atomic
 * state, the atomic flag and the mutex-guarded pipe. Connect joins the previous worker before it
 * resets the flag and replaces the pipe.
 */
#include "session_manager.h"

#include "command_line.h"
#include "os/paths.h"
#include "os/process.h"
#include "pipe_protocol.h"
#include "safe_log.h"
#include "secure_wipe.h"

#include <system_error>

namespace quorix::vpn {

namespace {

constexpr std::string_view kMainRole = "main";
constexpr std::string_view kWorkerRole = "main-worker";
constexpr std::string_view kHelperFlag = "--vpn-helper";
// What the log records for a helper whose exit code is not known (still running).
constexpr std::uint32_t kStillActive = 259;
constexpr std::size_t kFrameHeaderSize = 4;
// How often the wait for the helper looks whether a password prompt is over.
constexpr std::chrono::milliseconds kAuthenticationPoll{250};

// Connect refuses a new session in these states, and settleActiveState replaces only these.
bool IsActive(WindowsVpnState state) {
    return state == WindowsVpnState::connecting || state == WindowsVpnState::connected ||
           state == WindowsVpnState::disconnecting;
}

}  // namespace

struct WindowsVpnManager::WorkerArguments {
    std::string config;
    os::ElevatedLaunchRequest launch;
};

bool ConnectPipeWithTimeout(os::ControlPipe& pipe, const os::Process* helper, std::chrono::milliseconds limit,
                            os::ErrorCode& error) {
    error = 0;
    return pipe.waitForClient(helper, limit, error);
}

WindowsVpnManager::WindowsVpnManager(StateCallback onStateChanged, WindowsVpnManagerOptions options)
    : _onStateChanged(std::move(onStateChanged)), _options(std::move(options)) {
    DeleteStaleRuntimeConfigs();
}

WindowsVpnManager::~WindowsVpnManager() {
    // Raises the stop flag first, so that a session cut off by the broken pipe settles as
    // disconnected and not as error.
    Disconnect();
    // Breaking the pipe ends the session: the worker's next pipe call fails
    // and the helper's stop listener sees the pipe gone and stops the runtime.
    closeStoredPipe();
    joinWorker();
    closeStoredPipe();
}

// The state is stored before the callback runs, so a callback that calls GetState finds this state
// or a later one.
void WindowsVpnManager::setState(WindowsVpnState state) {
    _state.store(state);
    if (_onStateChanged) _onStateChanged(state);
}

void WindowsVpnManager::settleActiveState() {
    auto current = _state.load();
    while (IsActive(current)) {
        const auto settled = _stopRequested ? WindowsVpnState::disconnected : WindowsVpnState::error;
        // A failed exchange reloads `current` and the loop looks again. If the UI thread has just
        // moved connecting to disconnecting, the next round reads the stop flag anew and settles
        // as disconnected; if the state is no longer active, nothing changes.
        if (_state.compare_exchange_weak(current, settled)) {
            if (_onStateChanged) _onStateChanged(settled);
            return;
        }
    }
}

std::optional<std::string_view> WindowsVpnManager::Connect(std::string config) {
    ScopedWipe wipeConfig(config);
    WriteSafeLog(kMainRole, "connect_requested");
    // The configuration travels as a single frame, so its size is held to the largest payload
    // before anything is started.
    if (config.empty() || config.size() > kMaxFramePayload) return vpn_error::kInvalidConfig;
    if (IsActive(_state.load())) return vpn_error::kOperationInProgress;
    // The last worker may still be waiting for its helper to exit although the state has settled,
    // so this can block for about helperExitWait. Assigning to a thread object that is still
    // joinable would terminate the program.
    joinWorker();

    os::ErrorCode error = 0;
    const auto pipeName = MakePipeName(error);
    if (!pipeName) return vpn_error::kRuntimeIoError;
    std::shared_ptr<os::ControlPipe> pipe = os::ControlPipe::CreateServer(*pipeName, error);
    if (!pipe) {
        WriteSafeLog(kMainRole, "pipe_create_failed", error);
        return vpn_error::kRuntimeIoError;
    }
    WriteSafeLog(kMainRole, "pipe_created");

    const auto executable = _options.helperExecutable.empty() ? os::ExecutablePath() : _options.helperExecutable;
    if (executable.empty()) return vpn_error::kRuntimeMissing;

    const std::string processId = std::to_string(os::CurrentProcessId());
    WorkerArguments arguments;
    arguments.launch.executable = executable;
    arguments.launch.directory = executable.parent_path();
    // The same three arguments are given in two forms, a list and one command line. The process id
    // is all digits and needs no quoting.
    arguments.launch.arguments = {std::string(kHelperFlag), *pipeName, processId};
    arguments.launch.parameters =
        std::string(kHelperFlag) + " " + QuoteCommandLineArgument(*pipeName) + " " + processId;

    // Cleared before the worker starts; a stop left over from the last session would otherwise end
    // this one at once.
    _stopRequested = false;
    {
        std::lock_guard lock(_pipeMutex);
        if (_pipe) _pipe->breakConnection();
        // Stored before the thread starts, because runSession fetches the pipe from here and
        // reports an error when it finds none.
        _pipe = pipe;
    }
    setState(WindowsVpnState::connecting);
    WriteSafeLog(kMainRole, "worker_starting");
    arguments.config = std::move(config);
    try {
        _worker = std::thread(&WindowsVpnManager::workerMain, this, std::move(arguments));
    } catch (const std::system_error&) {
        // No worker will ever settle this session, so settle it here.
        WipeText(arguments.config);
        closeStoredPipe();
        setState(WindowsVpnState::error);
        return vpn_error::kRuntimeIoError;
    }
    WriteSafeLog(kMainRole, "connect_returned");
    return std::nullopt;
}

void WindowsVpnManager::Disconnect() {
    for (;;) {
        auto current = _state.load();
        if (current == WindowsVpnState::disconnected || current == WindowsVpnState::disconnecting) return;
        // Raised before the state changes, so a worker that finds disconnecting also finds the
        // flag and settles as disconnected.
        _stopRequested = true;
        // After an error there is no session left to stop: the pipe is dropped, the worker joined
        // and the state reset right here.
        if (current == WindowsVpnState::error) {
            closeStoredPipe();
            joinWorker();
            setState(WindowsVpnState::disconnected);
            return;
        }
        // Only from the state just read: if the worker settled the session
        // in between, look again instead of leaving it "disconnecting".
        if (_state.compare_exchange_strong(current, WindowsVpnState::disconnecting)) {
            if (_onStateChanged) _onStateChanged(WindowsVpnState::disconnecting);
            WriteSafeLog(kMainRole, "disconnect_requested");
            return;
        }
    }
}

void WindowsVpnManager::workerMain(WorkerArguments arguments) {
    ScopedWipe wipeConfig(arguments.config);
    const os::ElevationThreadScope threadScope;
    WriteSafeLog(kWorkerRole, "helper_launch_start", threadScope.result());
    auto launch = os::LaunchElevated(arguments.launch, _options.elevation);
    if (!launch.process) {
        WriteSafeLog(kWorkerRole, "helper_launch_failed", launch.error);
        // Wiped ahead of the scope's end, so the text is gone before the state callback runs.
        WipeText(arguments.config);
        setState(launch.declined ? WindowsVpnState::disconnected : WindowsVpnState::error);
        closeStoredPipe();
        return;
    }
    WriteSafeLog(kWorkerRole, "helper_launch_returned");
    runSession(arguments.config, launch);
    // runSession has broken the connection by now, which tells the helper to finish. The wait is
    // bounded, and the worker ends whether or not the helper has exited.
    if (launch.process) launch.process->wait(_options.helperExitWait);
}

bool WindowsVpnManager::waitForHelper(os::ControlPipe& pipe, const os::ElevatedLaunch& launch,
                                      os::ErrorCode& error) {
    // pkexec asks for the password before it becomes the helper: the time
    // limit for the connection starts once the helper runs.
    const os::Process* helper = launch.process.get();
    const auto promptDeadline = std::chrono::steady_clock::now() + _options.authenticationLimit;
    while (os::IsAwaitingAuthentication(launch)) {
        if (std::chrono::steady_clock::now() >= promptDeadline) {
            error = os::CancelledError();  // a prompt nobody answers
            return false;
        }
        // Waiting in short slices lets the loop notice that the prompt was answered; the full
        // pipeConnectLimit then starts below. With the default limit of 300 s and slices of 250 ms
        // there are at most about 1,200 rounds.
        if (ConnectPipeWithTimeout(pipe, helper, kAuthenticationPoll, error)) return true;
        // An empty stored pipe means that another thread has called closeStoredPipe, so the wait
        // is over.
        if (helper->hasExited() || !storedPipe()) return false;
    }
    return ConnectPipeWithTimeout(pipe, helper, _options.pipeConnectLimit, error);
}

void WindowsVpnManager::runSession(std::string& config, const os::ElevatedLaunch& launch) {
    ScopedWipe wipeConfig(config);
    const os::Process* helper = launch.process.get();
    auto pipe = storedPipe();
    if (!pipe) {
        WipeText(config);
        setState(WindowsVpnState::error);
        return;
    }
    // Runs on every way out of the session: the helper sees the pipe closed.
    struct PipeRelease {
        WindowsVpnManager& manager;
        std::shared_ptr<os::ControlPipe>& pipe;
        ~PipeRelease() {
            manager.closeStoredPipe();
            pipe.reset();
        }
    } release{*this, pipe};

    WriteSafeLog(kWorkerRole, "pipe_connect_wait");
    os::ErrorCode error = 0;
    if (!waitForHelper(*pipe, launch, error)) {
        // The exit code separates a refused prompt, which ends as disconnected, from other
        // failures.
        const auto exitCode = helper != nullptr ? helper->exitCode() : std::nullopt;
        WriteSafeLog(kWorkerRole, "pipe_connect_failed", error);
        if (exitCode && *exitCode != kStillActive) WriteSafeLog(kWorkerRole, "helper_exited", *exitCode);
        WipeText(config);
        if (exitCode && os::IsDeclinedElevationExitCode(*exitCode)) {
            // The user refused the administrator prompt: a quiet way back.
            WriteSafeLog(kWorkerRole, "helper_launch_failed", *exitCode);
            setState(WindowsVpnState::disconnected);
        } else {
            // Settled instead of set to error, because a stop asked for during the wait must end
            // as disconnected.
            settleActiveState();
        }
        return;
    }
    WriteSafeLog(kWorkerRole, "pipe_connected");
    if (!WritePipeFrame(*pipe, config, &error)) {
        WriteSafeLog(kWorkerRole, "config_send_failed", error);
        WipeText(config);
        settleActiveState();
        return;
    }
    WipeText(config);
    WriteSafeLog(kWorkerRole, "config_sent");

    std::string frame;
    ScopedWipe wipeFrame(frame);
    bool stopSent = false;
    for (;;) {
        // A stop asked for while the helper was still connecting is sent here, right after the
        // configuration. The loop then goes on reading, since the session ends with the helper's
        // report, its exit or a broken pipe.
        if (_stopRequested && !stopSent) {
            if (!WritePipeFrame(*pipe, kStopFrame, &error)) {
                WriteSafeLog(kWorkerRole, "stop_frame_failed", error);
                break;
            }
            stopSent = true;
            WriteSafeLog(kWorkerRole, "stop_frame_sent");
        }
        const auto waiting = pipe->bytesAvailable(error);
        if (!waiting) break;
        // Fewer than 4 bytes cannot hold a frame header. Sleeping here instead of starting a read
        // keeps the loop free to notice a stop request or a helper that has exited.
        if (*waiting < kFrameHeaderSize) {
            if (helper != nullptr && helper->hasExited()) break;
            std::this_thread::sleep_for(_options.pollInterval);
            continue;
        }
        if (!ReadPipeFrame(*pipe, frame, &error)) break;
        // A frame that is none of the three reports below changes nothing, and reading goes on.
        const auto report = ClassifyHelperFrame(frame);
        if (report == HelperReport::connected) {
            WriteSafeLog(kWorkerRole, "engine_connected");
            setState(WindowsVpnState::connected);
        } else if (report == HelperReport::disconnected) {
            WriteSafeLog(kWorkerRole, "engine_disconnected");
            setState(WindowsVpnState::disconnected);
            break;
        } else if (report == HelperReport::error) {
            WriteSafeLog(kWorkerRole, "engine_error");
            setState(WindowsVpnState::error);
            break;
        }
    }
    // A state already settled by a report is kept. A broken pipe or a vanished helper leaves the
    // state active, and it is settled here.
    settleActiveState();
}

std::shared_ptr<os::ControlPipe> WindowsVpnManager::storedPipe() {
    std::lock_guard lock(_pipeMutex);
    return _pipe;
}

void WindowsVpnManager::closeStoredPipe() {
    std::lock_guard lock(_pipeMutex);
    // Dropping the reference alone would not end the connection while the worker holds its own, so
    // it is broken first. With no pipe stored the call does nothing, which lets several paths
    // close in turn.
    if (_pipe) _pipe->breakConnection();
    _pipe.reset();
}

void WindowsVpnManager::joinWorker() {
    // A thread cannot join itself, so a call made on the worker, from the state callback for
    // instance, does nothing.
    if (_worker.joinable() && _worker.get_id() != std::this_thread::get_id()) _worker.join();
}

}  // namespace quorix::vpn

/*
 * Runs one tunnel session from the first checks to the exit code. It opens the UI process, checks
 * the pipe name against that process's user, takes the lock, opens the pipe, reads the
 * configuration, opens the runtime files and hands over to RunRuntimeSession. Once the pipe is
 * open, a failure sends an error frame before its exit code is returned; before that there is no
 * way to send one. After the tunnel is up, a second thread waits for a stop request and shares the
 * pipe and the stop event with the main thread, so it must be joined before either goes away.
 */
#include "helper.h"

#include "os/control_pipe.h"
#include "os/helper_lock.h"
#include "os/paths.h"
#include "os/process_hardening.h"
#include "pipe_protocol.h"
#include "safe_log.h"
#include "secure_wipe.h"

#include <build_settings.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace quorix::vpn {

namespace {

constexpr std::string_view kRole = "helper";

void SendFinalFrame(os::ControlPipe& pipe, std::string_view frame) {
    WritePipeFrame(pipe, frame);  // best effort: the UI process may be gone
}

std::string ErrorFrame(std::string_view code) { return std::string(kErrorFramePrefix) + std::string(code); }

// After "CONNECTED" the helper listens for exactly one frame from the UI
// process: "STOP" or a broken pipe stops the runtime; anything else only
// ends the listening.
class StopListener {
public:
    StopListener(os::ControlPipe& pipe, os::Event& stop) : _pipe(pipe), _stop(stop) {}
    ~StopListener() { cancelAndJoin(); }
    StopListener(const StopListener&) = delete;
    StopListener& operator=(const StopListener&) = delete;

    void startOnce() {
        if (_thread.joinable()) return;
        // Set before the thread starts, so a cancelAndJoin() right after startOnce() cancels the
        // read instead of joining a thread that may stay blocked.
        _reading = true;
        _thread = std::thread([this] {
            std::string frame;
            // A read cancelled by cancelAndJoin() also fails and sets the stop event; at the end
            // of RunVpnHelper the session is over by then, so this has no effect.
            if (!ReadPipeFrame(_pipe, frame) || frame == kStopFrame) {
                _stop.set();
            } else {
                // The session goes on without a listener: worth a line when
                // a tunnel later outlives a closed UI pipe.
                WriteSafeLog(kRole, "stop_listener_ended");
            }
            WipeText(frame);
            _reading = false;
        });
    }
    void markNotReading() { _reading = false; }
    void cancelAndJoin() {
        if (!_thread.joinable()) return;
        // Cancelling ends reads on this pipe for good but not writes, so the final frame can still
        // be sent after the join.
        if (_reading) _pipe.cancelReads();
        _thread.join();
    }

private:
    os::ControlPipe& _pipe;
    os::Event& _stop;
    std::atomic<bool> _reading{false};
    std::thread _thread;
};

// The runtime program and its libraries, each opened once and checked; held
// for the whole session so none can be replaced while it is in use.
struct CheckedRuntime {
    std::unique_ptr<os::RuntimeImage> program;
    std::vector<std::unique_ptr<os::RuntimeImage>> libraries;
};

std::optional<CheckedRuntime> OpenRuntime(const std::filesystem::path& runtimeDirectory, os::RuntimeTrust trust,
                                          std::uint32_t trustedUser) {
    // Stays `missing` when the directory is empty, since no Open call is made then.
    os::RuntimeRefusal refusal = os::RuntimeRefusal::missing;
    os::ErrorCode error = 0;
    CheckedRuntime runtime;
    if (!runtimeDirectory.empty()) {
        runtime.program = os::RuntimeImage::Open(runtimeDirectory / os::RuntimeProgramFileName(), trust, trustedUser,
                                                 refusal, error);
    }
    for (const auto& library : os::RuntimeLibraryFileNames()) {
        if (!runtime.program) break;
        auto image = os::RuntimeImage::Open(runtimeDirectory / library, trust, trustedUser, refusal, error);
        // Dropping the program refuses the whole set: the loop opens nothing more, so no later
        // call can overwrite the refusal and error logged below.
        if (!image) runtime.program.reset();
        runtime.libraries.push_back(std::move(image));
    }
    if (runtime.program) return runtime;
    WriteSafeLog(kRole, os::RuntimeRefusalStage(refusal), error);
    return std::nullopt;
}

}  // namespace

os::RuntimeTrust DefaultRuntimeTrust() {
    return build_settings::requireProtectedRuntime ? os::RuntimeTrust::administratorOnly
                                                   : os::RuntimeTrust::allowUserTree;
}

int RunVpnHelper(const std::string& pipeName, std::uint32_t uiProcessId, const HelperOptions& options) {
    // From here on this process holds the configuration.
    os::DisableCoreDumps();
    WriteSafeLog(kRole, "started");
    os::ErrorCode error = 0;
    const auto uiProcess = os::Process::Open(uiProcessId, error);
    if (!uiProcess) {
        WriteSafeLog(kRole, "parent_open_failed", error);
        return helper_exit::kParentOpenFailed;
    }
    // The pipe name comes from the command line: only the form the UI
    // process makes is ever opened with administrator rights.
    const auto uiUser = os::ProcessUserId(uiProcessId, error);
    // The same user id serves three checks: the pipe name here, then the lock, then the ownership
    // of the runtime files.
    if (!uiUser || !os::IsExpectedControlPipeName(pipeName, *uiUser)) {
        WriteSafeLog(kRole, "pipe_name_refused");
        return helper_exit::kInvalidArguments;
    }
    const auto lock = os::HelperLock::Acquire(*uiUser, options.lockDirectory, error);
    if (!lock) {
        WriteSafeLog(kRole, "mutex_failed", error);
        return helper_exit::kAnotherHelperRuns;
    }

    std::unique_ptr<os::ControlPipe> pipe;
    // With the default options this makes 150 tries with 100 ms after each, about 15 seconds; a UI
    // process that exits meanwhile ends the wait early.
    for (int attempt = 0; attempt < options.pipeOpenAttempts; ++attempt) {
        pipe = os::ControlPipe::Open(pipeName, uiProcessId, error);
        if (pipe) break;
        if (uiProcess->hasExited()) return helper_exit::kParentEndedBeforePipe;
        std::this_thread::sleep_for(options.pipeOpenRetryDelay);
    }
    if (!pipe) {
        WriteSafeLog(kRole, "pipe_open_failed", error);
        return helper_exit::kPipeOpenFailed;
    }
    WriteSafeLog(kRole, "pipe_opened");

    std::string config;
    ScopedWipe wipeConfig(config);
    if (!ReadPipeFrame(*pipe, config, &error) || config.empty()) {
        WriteSafeLog(kRole, "config_read_failed", error);
        // Wiped before the reply because that write can block, and the text would otherwise stay
        // in memory for as long as it does.
        WipeText(config);
        SendFinalFrame(*pipe, ErrorFrame(vpn_error::kInvalidConfig));
        return helper_exit::kConfigReadFailed;
    }
    WriteSafeLog(kRole, "config_received");

    const auto executable = os::ExecutablePath();
    // The empty path makes OpenRuntime refuse, so an unknown executable path does not turn into a
    // "runtime" folder relative to the working directory.
    const auto runtimeDirectory = executable.empty() ? std::filesystem::path() : executable.parent_path() / "runtime";
    const auto runtime = OpenRuntime(runtimeDirectory, options.runtimeTrust.value_or(DefaultRuntimeTrust()), *uiUser);
    if (!runtime) {
        WipeText(config);
        SendFinalFrame(*pipe, ErrorFrame(vpn_error::kRuntimeMissing));
        return helper_exit::kRuntimeFilesMissing;
    }

    const auto stop = os::Event::Create(error);
    if (!stop) {
        WriteSafeLog(kRole, "stop_event_failed", error);
        WipeText(config);
        SendFinalFrame(*pipe, ErrorFrame(vpn_error::kRuntimeIoError));
        return helper_exit::kStopEventFailed;
    }

    // Declared after `pipe` and `stop`, so it is destroyed first and its thread is joined while
    // both still exist.
    StopListener listener(*pipe, *stop);
    const auto onConnected = [&] {
        os::ErrorCode writeError = 0;
        if (!WritePipeFrame(*pipe, kConnectedFrame, &writeError)) {
            WriteSafeLog(kRole, "connected_frame_failed", writeError);
            listener.markNotReading();
            stop->set();  // nobody would hear about the tunnel: take it down at once
            return;
        }
        WriteSafeLog(kRole, "connected_frame_sent");
        listener.startOnce();
    };

    WriteSafeLog(kRole, "engine_session_start");
    const auto result = RunRuntimeSession(*runtime->program, config, runtimeDirectory, *stop, *uiProcess, onConnected,
                                          options.runtime);
    WriteSafeLog(kRole, "engine_session_end", static_cast<std::uint32_t>(result));
    // The thread reads from *pipe, so it has to end before pipe.reset() below. The listener's
    // destructor then finds nothing to join and leaves the pipe alone.
    listener.cancelAndJoin();

    // The UI process is told "disconnected" for a cancelled session too, but the exit code keeps
    // the two apart: `disconnected` gives 0, `cancelled` gives 20.
    const bool ended = result == RuntimeSessionResult::disconnected || result == RuntimeSessionResult::cancelled;
    SendFinalFrame(*pipe, ended ? std::string(kDisconnectedFrame) : ErrorFrame(RuntimeSessionResultName(result)));
    pipe.reset();
    WriteSafeLog(kRole, "exiting");
    return result == RuntimeSessionResult::disconnected ? helper_exit::kSessionDisconnected
                                                        : helper_exit::kSessionFailed;
}

}  // namespace quorix::vpn

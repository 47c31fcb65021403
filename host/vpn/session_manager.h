// The UI process's side of the VPN: for each connect it makes a fresh
// private control pipe, launches this program elevated in helper mode, and
// runs the session with the helper on one worker thread: hand over the
// configuration, follow the helper's reports, pass on a stop request and
// settle the final state. It never touches the tunnel runtime itself.
#pragma once

#include "os/control_pipe.h"
#include "os/elevation.h"
#include "vpn_state.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorix::vpn {

struct WindowsVpnManagerOptions {
    // The program started in helper mode; empty for this program itself.
    std::filesystem::path helperExecutable;
    // How long the helper may take to open the pipe once it runs.
    std::chrono::milliseconds pipeConnectLimit{20'000};
    // How long a password prompt that comes before the helper runs (pkexec)
    // may stay open; the user may be slow, but not forever.
    std::chrono::milliseconds authenticationLimit{300'000};
    // How long a finished session waits for the helper process to exit.
    std::chrono::milliseconds helperExitWait{5'000};
    // How often the worker looks at the pipe; also bounds how late a stop is sent.
    std::chrono::milliseconds pollInterval{25};
    os::ElevationOptions elevation;
};

// Waits for the helper to open `pipe`: true once it has (also when it did so
// before the call). Gives up after `limit` or as soon as `helper` ends, or
// when the pipe is broken from another thread.
bool ConnectPipeWithTimeout(os::ControlPipe& pipe, const os::Process* helper, std::chrono::milliseconds limit,
                            os::ErrorCode& error);

class WindowsVpnManager {
public:
    // Called after every state assignment, on the thread that made it (the
    // UI thread or the session worker). The host posts it to its UI thread.
    using StateCallback = std::function<void(WindowsVpnState)>;

    explicit WindowsVpnManager(StateCallback onStateChanged, WindowsVpnManagerOptions options = {});
    // Ends any session and waits for its worker (this can take seconds).
    ~WindowsVpnManager();
    WindowsVpnManager(const WindowsVpnManager&) = delete;
    WindowsVpnManager& operator=(const WindowsVpnManager&) = delete;

    // UI thread. Takes over the configuration (wiped on every path). Returns
    // nothing when a session started, else its error code.
    std::optional<std::string_view> Connect(std::string config);
    // UI thread. Asks the current session to end; nothing when there is none.
    void Disconnect();
    WindowsVpnState GetState() const { return _state.load(); }

private:
    struct WorkerArguments;

    void setState(WindowsVpnState state);
    // The end state of a session that is still active: disconnected when a
    // stop was asked for, else error. A state already settled is kept.
    void settleActiveState();
    void workerMain(WorkerArguments arguments);
    void runSession(std::string& config, const os::ElevatedLaunch& launch);
    // The helper's connection, after any password prompt it comes through.
    bool waitForHelper(os::ControlPipe& pipe, const os::ElevatedLaunch& launch, os::ErrorCode& error);
    std::shared_ptr<os::ControlPipe> storedPipe();
    void closeStoredPipe();
    void joinWorker();

    StateCallback _onStateChanged;
    const WindowsVpnManagerOptions _options;
    std::atomic<WindowsVpnState> _state{WindowsVpnState::disconnected};
    std::atomic<bool> _stopRequested{false};
    // Guards only the stored pipe. The worker keeps its own reference, and
    // the UI thread "closes" by breaking the connection, so the worker never
    // uses a handle that was closed under it.
    std::mutex _pipeMutex;
    std::shared_ptr<os::ControlPipe> _pipe;
    std::thread _worker;
};

}  // namespace quorix::vpn

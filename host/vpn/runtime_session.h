// One run of the tunnel runtime inside the helper: the configuration check,
// the start under kill-on-close supervision, the stabilization wait and the
// supervision until the runtime ends, a stop is asked for or the UI process
// goes away.
#pragma once

#include "os/process.h"
#include "os/runtime_image.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorix::vpn {

enum class RuntimeSessionResult : std::uint32_t {
    disconnected = 0,    // ran, then stopped on request or because the UI process ended
    invalidConfig = 1,   // the configuration check failed
    runtimeMissing = 2,  // the runtime program is missing
    runtimeExited = 3,   // the runtime ended by itself
    cancelled = 4,       // a stop was already asked for when the check passed
    runtimeIoError = 5,  // a system call needed to start or supervise the runtime failed
};

// "disconnected", "invalid_config", ... as they appear in "ERROR:" frames.
std::string_view RuntimeSessionResultName(RuntimeSessionResult result);

struct RuntimeTimeLimits {
    // The runtime's "check" must finish within this.
    std::chrono::milliseconds configCheck{15'000};
    // How long the runtime must stay up before the tunnel counts as running.
    std::chrono::milliseconds stabilization{1'800};
    // Time given to a runtime killed after a failure.
    std::chrono::milliseconds forcedStopWait{3'000};
    // Time given to the runtime to shut down when the session is stopped.
    std::chrono::milliseconds orderlyStopWait{5'000};
};

// Takes over `config` and wipes it before returning, on every path.
// `runtime` is the checked runtime program; it is started from that very
// file. `onConnected` runs on this thread once the runtime is stable. The UI
// process is watched throughout: when it ends before the tunnel is up, the
// check or the runtime is stopped and the result is `cancelled`.
RuntimeSessionResult RunRuntimeSession(const os::RuntimeImage& runtime, std::string& config,
                                       const std::filesystem::path& runtimeDirectory, const os::Event& stop,
                                       const os::Process& uiProcess, const std::function<void()>& onConnected,
                                       const RuntimeTimeLimits& limits = {});

enum class ConfigCheckOutcome {
    passed,
    failed,    // refused by the runtime, timed out, or could not be run
    uiEnded,   // the UI process ended while the check ran; the check was stopped
};

// Runs the runtime's "check -c stdin" on the configuration. A check that
// does not finish in time is killed and fails. Its output is drained while
// it runs, so a check that prints a lot never blocks on a full pipe.
ConfigCheckOutcome CheckRuntimeConfig(const os::RuntimeImage& runtime, const std::string& config,
                                      const std::filesystem::path& runtimeDirectory, const os::Process& uiProcess,
                                      const RuntimeTimeLimits& limits = {});

}  // namespace quorix::vpn

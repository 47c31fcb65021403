// One run of the tunnel runtime inside the helper: the configuration check,
// the start under kill-on-close supervision, the stabilization wait and the
// supervision until the runtime ends, a stop is asked for or the UI process
// goes away.
#pragma once

#include "os/process.h"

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
// `onConnected` runs on this thread once the runtime is stable.
RuntimeSessionResult RunRuntimeSession(const std::filesystem::path& runtimeProgram, std::string& config,
                                       const std::filesystem::path& runtimeDirectory, const os::Event& stop,
                                       const os::Process& uiProcess, const std::function<void()>& onConnected,
                                       const RuntimeTimeLimits& limits = {});

// Runs the runtime's "check -c stdin" on the configuration. A check that
// does not finish in time is killed and fails.
bool CheckRuntimeConfig(const std::string& config, const std::filesystem::path& runtimeDirectory,
                        const RuntimeTimeLimits& limits = {});

}  // namespace quorix::vpn

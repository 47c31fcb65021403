// Helper mode: the elevated process that receives one session's runtime
// configuration over the control pipe, runs and supervises the tunnel
// runtime, reports to the UI process and exits.
#pragma once

#include "os/runtime_image.h"
#include "runtime_session.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorix::vpn {

// The helper's process exit codes.
namespace helper_exit {
inline constexpr int kSessionDisconnected = 0;
inline constexpr int kInvalidArguments = 1;
inline constexpr int kParentOpenFailed = 10;
inline constexpr int kAnotherHelperRuns = 11;
inline constexpr int kParentEndedBeforePipe = 12;
inline constexpr int kPipeOpenFailed = 13;
inline constexpr int kConfigReadFailed = 14;
inline constexpr int kRuntimeFilesMissing = 17;
inline constexpr int kStopEventFailed = 18;
inline constexpr int kSessionFailed = 20;
}  // namespace helper_exit

struct HelperOptions {
    RuntimeTimeLimits runtime;
    // The UI process creates the pipe before launching us; the elevation
    // prompt and process start usually take far less than 150 x 100 ms.
    int pipeOpenAttempts = 150;
    std::chrono::milliseconds pipeOpenRetryDelay{100};
    // Where the one-helper lock lives; empty for the platform's place.
    std::filesystem::path lockDirectory;
    // Who may own the runtime and the folders on its way; unset for what
    // this build allows (release builds: the administrator only).
    std::optional<os::RuntimeTrust> runtimeTrust;
};

// What this build allows by default (a build setting).
os::RuntimeTrust DefaultRuntimeTrust();

int RunVpnHelper(const std::string& pipeName, std::uint32_t uiProcessId, const HelperOptions& options = {});

}  // namespace quorix::vpn

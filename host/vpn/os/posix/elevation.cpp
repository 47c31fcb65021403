// Elevation on Linux: pkexec with the absolute executable path (pkexec runs
// the program in place, so the process id we get is the helper's), or a
// direct start when this process already has administrator rights.
#include "../elevation.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace quorix::vpn::os {

namespace {

// pkexec's own codes: 126 the user dismissed the authentication dialog,
// 127 not authorized (or no way to ask).
constexpr std::uint32_t kPkexecDismissed = 126;
constexpr std::uint32_t kPkexecNotAuthorized = 127;

std::filesystem::path FindPkexec() {
    for (const char* candidate : {"/usr/bin/pkexec", "/bin/pkexec"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

// Nothing to set up per thread on Linux.
ElevationThreadScope::ElevationThreadScope() = default;
ElevationThreadScope::~ElevationThreadScope() = default;

ElevatedLaunch LaunchElevated(const ElevatedLaunchRequest& request, const ElevationOptions& options) {
    ChildProcessSetup setup;
    setup.workingDirectory = request.directory;
    std::filesystem::path launcher = options.launcher;
    if (launcher.empty() && ::geteuid() != 0) {
        launcher = FindPkexec();
        if (launcher.empty()) return ElevatedLaunch{nullptr, ENOENT, false};
    }
    if (launcher.empty()) {
        setup.program = request.executable;
        setup.arguments = request.arguments;
    } else {
        setup.program = launcher;
        setup.arguments.push_back(request.executable.native());
        setup.arguments.insert(setup.arguments.end(), request.arguments.begin(), request.arguments.end());
    }
    ElevatedLaunch launch;
    launch.process = StartChildProcess(setup, launch.error);
    return launch;
}

bool IsDeclinedElevationExitCode(std::uint32_t exitCode) {
    return exitCode == kPkexecDismissed || exitCode == kPkexecNotAuthorized;
}

}  // namespace quorix::vpn::os

// Elevation on Linux: pkexec with the absolute executable path (pkexec runs
// the program in place, so the process id we get is the helper's), or a
// direct start when this process already has administrator rights.
#include "../elevation.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quorix::vpn::os {

namespace {

// pkexec's own code when the user dismissed the authentication dialog. Its
// other code, 127, means not authorized or an error: a failed start.
constexpr std::uint32_t kPkexecDismissed = 126;
// The kernel keeps at most this many bytes of a process name.
constexpr std::size_t kProcessNameLength = 15;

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
        if (launcher.empty()) return ElevatedLaunch{nullptr, ENOENT, false, {}};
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
    // The launcher runs the helper in place (same process) once the user
    // has authenticated; until then the process carries the launcher's name.
    if (launch.process && !launcher.empty()) launch.launcherName = launcher.filename().string().substr(0, kProcessNameLength);
    return launch;
}

bool IsDeclinedElevationExitCode(std::uint32_t exitCode) { return exitCode == kPkexecDismissed; }

bool IsAwaitingAuthentication(const ElevatedLaunch& launch) {
    if (!launch.process || launch.launcherName.empty() || launch.process->hasExited()) return false;
    std::ifstream comm("/proc/" + std::to_string(launch.process->id()) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == launch.launcherName;
}

}  // namespace quorix::vpn::os

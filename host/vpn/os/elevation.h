// Starting the program's own executable with administrator rights.
#pragma once

#include "error.h"
#include "process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorix::vpn::os {

struct ElevatedLaunchRequest {
    std::filesystem::path executable;
    std::filesystem::path directory;
    std::vector<std::string> arguments;  // one entry per argument
    std::string parameters;              // the same arguments as one quoted command-line text
};

struct ElevationOptions {
    // POSIX only: the program that grants the rights (default pkexec). When
    // set it is used even if this process is already privileged.
    std::filesystem::path launcher;
};

struct ElevatedLaunch {
    std::unique_ptr<Process> process;  // none when the launch failed
    ErrorCode error = 0;
    bool declined = false;  // the user refused the elevation prompt
    // POSIX: the process name of the launcher that asks for the password
    // (pkexec) until it turns into the helper; empty on a direct start and on
    // Windows, where the launch returns only after the prompt.
    std::string launcherName;
};

// Sets up the calling thread for LaunchElevated (COM on Windows) for its
// lifetime; result() is what that set-up returned, for the log.
class ElevationThreadScope {
public:
    ElevationThreadScope();
    ~ElevationThreadScope();
    ElevationThreadScope(const ElevationThreadScope&) = delete;
    ElevationThreadScope& operator=(const ElevationThreadScope&) = delete;
    std::uint32_t result() const { return _result; }

private:
    std::uint32_t _result = 0;
};

ElevatedLaunch LaunchElevated(const ElevatedLaunchRequest& request, const ElevationOptions& options);

// Whether an elevated process that ended before doing anything ended because
// the user dismissed the prompt (pkexec reports that through its exit code;
// on Windows the refusal is reported by the launch itself). A launcher that
// was not authorized or failed is not a decline: that is a start failure.
bool IsDeclinedElevationExitCode(std::uint32_t exitCode);

// Whether the launched process is still the launcher waiting for the user to
// authenticate, so the helper itself has not started yet.
bool IsAwaitingAuthentication(const ElevatedLaunch& launch);

}  // namespace quorix::vpn::os

// Processes, events and waiting for the first of several of them; the
// kill-on-close group that supervises the tunnel runtime.
#pragma once

#include "error.h"
#include "file_handle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorix::vpn::os {

inline constexpr std::chrono::milliseconds kWaitForever{-1};

enum class WaitOutcome { signalled, timedOut, failed };

std::uint32_t CurrentProcessId();

// A manual-reset event: once set it stays set.
class Event {
public:
    struct Impl;
    static std::unique_ptr<Event> Create(ErrorCode& error);
    explicit Event(std::unique_ptr<Impl> impl);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    bool isSet() const;
    const Impl& impl() const { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

// A process this one started or watches. Its exit status stays readable for
// the object's lifetime.
class Process {
public:
    struct Impl;
    // Opens a process this one did not start, only to notice when it ends.
    static std::unique_ptr<Process> Open(std::uint32_t processId, ErrorCode& error);
    explicit Process(std::unique_ptr<Impl> impl);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::uint32_t id() const;
    bool hasExited() const;
    // The exit code once the process has ended; nullopt while it runs or
    // when it cannot be read (a process this one did not start).
    std::optional<std::uint32_t> exitCode() const;
    WaitOutcome wait(std::chrono::milliseconds limit) const;
    // Lets a process started suspended run its program.
    bool resume(ErrorCode& error);
    // Ends the process at once.
    void terminate(std::uint32_t exitCode);
    const Impl& impl() const { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

using Waitable = std::variant<const Process*, const Event*>;

struct WaitAnyResult {
    WaitOutcome outcome = WaitOutcome::failed;
    std::size_t index = 0;  // which waitable, when signalled
    ErrorCode error = 0;    // when failed
};

WaitAnyResult WaitForAny(std::initializer_list<Waitable> waitables, std::chrono::milliseconds limit);

class RuntimeImage;

struct ChildProcessSetup {
    std::filesystem::path program;
    // When set, the child runs this opened and checked file; `program` then
    // only names it (argv[0], the Windows command line).
    const RuntimeImage* image = nullptr;
    std::vector<std::string> arguments;  // after the program itself
    std::filesystem::path workingDirectory;
    const FileHandle* standardInput = nullptr;   // none: an empty input
    const FileHandle* standardOutput = nullptr;  // standard output and error; none: discarded
    // Created but held before it runs any code of its program, until resume().
    bool suspended = false;
    // Dies with this process even if this process is killed (the tunnel
    // runtime must never outlive its supervisor).
    bool bindToParentLifetime = false;
};

std::unique_ptr<Process> StartChildProcess(const ChildProcessSetup& setup, ErrorCode& error);

// The supervision group of the tunnel runtime: every process assigned to it
// is killed when the group is terminated or destroyed. Destroy it before the
// Process objects it supervises.
class ProcessJob {
public:
    struct Impl;
    static std::unique_ptr<ProcessJob> Create(ErrorCode& error);
    explicit ProcessJob(std::unique_ptr<Impl> impl);
    ~ProcessJob();
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;

    bool enableKillOnClose(ErrorCode& error);
    bool assign(const Process& process, ErrorCode& error);
    // Ends every process in the group. Exit code 0 is the orderly stop of a
    // session (the runtime may still tidy up its routes in the time it is
    // given); any other code kills at once.
    void terminate(std::uint32_t exitCode);

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace quorix::vpn::os

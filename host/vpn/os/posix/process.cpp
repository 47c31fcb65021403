// Processes on Linux: pidfds to wait on them, a fork that holds the child
// before exec until it is resumed, and a process group as the runtime's
// kill-on-close supervision.
#include "../process.h"
#include "process_impl.h"
#include "../runtime_image.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorix::vpn::os {

using posix::PollReadable;
using posix::UniqueFd;

struct ProcessJob::Impl {
    pid_t group = 0;
    // A small process that outlives us on purpose: it kills the group once
    // its end of this link closes, which happens when the job is destroyed
    // or when this process dies in any way, even by SIGKILL. The runtime
    // itself dies with us through its death signal; this takes whatever the
    // runtime started with it.
    UniqueFd watcherLink;
    pid_t watcher = 0;
};

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Reads what the child reported about its exec: 0 once exec succeeded.
ErrorCode ReadExecReport(int fd) {
    int childErrno = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &childErrno, sizeof childErrno);
        if (got < 0 && errno == EINTR) continue;
        return got == static_cast<ssize_t>(sizeof childErrno) ? static_cast<ErrorCode>(childErrno) : 0;
    }
}

[[noreturn]] void ReportAndExit(int reportFd) {
    const int childErrno = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &childErrno, sizeof childErrno);
    ::_exit(127);
}

}  // namespace

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::unique_ptr<Event> Event::Create(ErrorCode& error) {
    auto impl = std::make_unique<Impl>();
    impl->fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->fd.valid()) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<Event>(std::move(impl));
}

Event::Event(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
Event::~Event() = default;

void Event::set() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(_impl->fd.get(), &one, sizeof one);
}

bool Event::isSet() const {
    pollfd fd{_impl->fd.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

std::unique_ptr<Process> Process::Open(std::uint32_t processId, ErrorCode& error) {
    if (processId == 0 || processId > static_cast<std::uint32_t>(INT_MAX)) {
        error = ESRCH;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pid = static_cast<pid_t>(processId);
    impl->pidfd.reset(PidfdOpen(impl->pid));
    if (!impl->pidfd.valid()) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<Process>(std::move(impl));
}

Process::Process(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

Process::~Process() {
    if (!_impl->child) return;
    _impl->resumeGate.reset();  // a child never resumed exits instead of running
    // Reap the child so it does not linger as a zombie; one that was just
    // killed gets a moment to go.
    if (wait(std::chrono::milliseconds(500)) == WaitOutcome::signalled) {
        ::waitpid(_impl->pid, nullptr, WNOHANG);
    }
}

std::uint32_t Process::id() const { return static_cast<std::uint32_t>(_impl->pid); }

bool Process::hasExited() const { return wait(std::chrono::milliseconds::zero()) == WaitOutcome::signalled; }

std::optional<std::uint32_t> Process::exitCode() const {
    if (!_impl->child) return std::nullopt;
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its pid (and process group) can
    // not be reused while this object still refers to it.
    if (::waitid(P_PID, static_cast<id_t>(_impl->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return std::nullopt;
    }
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    return static_cast<std::uint32_t>(128 + info.si_status);  // the shell's convention for a signal
}

WaitOutcome Process::wait(std::chrono::milliseconds limit) const {
    std::vector<pollfd> fds{{_impl->pidfd.get(), POLLIN, 0}};
    const int ready = PollReadable(fds, limit);
    if (ready < 0) return WaitOutcome::failed;
    return ready == 0 ? WaitOutcome::timedOut : WaitOutcome::signalled;
}

bool Process::resume(ErrorCode& error) {
    if (!_impl->resumeGate.valid()) {
        error = EINVAL;
        return false;
    }
    const char go = 1;
    const bool sent = ::write(_impl->resumeGate.get(), &go, 1) == 1;
    _impl->resumeGate.reset();
    if (!sent) {
        error = LastError();
        return false;
    }
    error = ReadExecReport(_impl->execReport.get());
    _impl->execReport.reset();
    return error == 0;
}

void Process::terminate(std::uint32_t) { ::kill(_impl->pid, SIGKILL); }

WaitAnyResult WaitForAny(std::initializer_list<Waitable> waitables, std::chrono::milliseconds limit) {
    std::vector<pollfd> fds;
    for (const auto& waitable : waitables) {
        const int fd = std::visit([](auto* object) { return object->impl().waitFd(); }, waitable);
        fds.push_back({fd, POLLIN, 0});
    }
    WaitAnyResult result;
    const int ready = PollReadable(fds, limit);
    if (ready < 0) {
        result.error = LastError();
        return result;
    }
    if (ready == 0) {
        result.outcome = WaitOutcome::timedOut;
        return result;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
            result.outcome = WaitOutcome::signalled;
            result.index = i;
            break;
        }
    }
    return result;
}

std::unique_ptr<Process> StartChildProcess(const ChildProcessSetup& setup, ErrorCode& error) {
    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> argumentStorage;
    argumentStorage.push_back(setup.program.native());
    argumentStorage.insert(argumentStorage.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string workingDirectory = setup.workingDirectory.native();
    const int imageFd = setup.image != nullptr ? RuntimeImageDescriptor(*setup.image) : -1;

    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.valid()) {
        error = LastError();
        return nullptr;
    }
    const int inputFd = setup.standardInput ? static_cast<int>(setup.standardInput->native()) : devNull.get();
    const int outputFd = setup.standardOutput ? static_cast<int>(setup.standardOutput->native()) : devNull.get();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = LastError();
        return nullptr;
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    UniqueFd gateRead;
    UniqueFd gateWrite;
    if (setup.suspended) {
        int gate[2];
        if (::pipe2(gate, O_CLOEXEC) != 0) {
            error = LastError();
            return nullptr;
        }
        gateRead.reset(gate[0]);
        gateWrite.reset(gate[1]);
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = LastError();
        return nullptr;
    }
    if (pid == 0) {
        if (setup.bindToParentLifetime) {
            // Own process group (the supervision group) and death with the
            // parent, both in place before any of the program's code runs.
            ::setpgid(0, 0);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        if (::dup2(inputFd, STDIN_FILENO) < 0 || ::dup2(outputFd, STDOUT_FILENO) < 0 ||
            ::dup2(outputFd, STDERR_FILENO) < 0) {
            ReportAndExit(reportWrite.get());
        }
        // Nothing else this process holds leaks into the child.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ReportAndExit(reportWrite.get());
        if (gateRead.valid()) {
            char go = 0;
            ssize_t got;
            do {
                got = ::read(gateRead.get(), &go, 1);
            } while (got < 0 && errno == EINTR);
            if (got != 1) ::_exit(1);
        }
        if (imageFd >= 0) {
            // The very file that was checked. It stays open across exec so
            // that a script runtime's interpreter can read it (/dev/fd/N).
            if (::fcntl(imageFd, F_SETFD, 0) != 0) ReportAndExit(reportWrite.get());
            ::syscall(SYS_execveat, imageFd, "", argv.data(), environ, AT_EMPTY_PATH);
        } else {
            ::execv(argv[0], argv.data());
        }
        ReportAndExit(reportWrite.get());
    }

    reportWrite.reset();
    gateRead.reset();
    auto impl = std::make_unique<Process::Impl>();
    impl->pid = pid;
    impl->child = true;
    impl->pidfd.reset(PidfdOpen(pid));
    if (!impl->pidfd.valid()) {
        error = LastError();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    if (setup.suspended) {
        impl->resumeGate = std::move(gateWrite);
        impl->execReport = std::move(reportRead);
    } else if (const ErrorCode execError = ReadExecReport(reportRead.get()); execError != 0) {
        error = execError;
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return std::make_unique<Process>(std::move(impl));
}

std::unique_ptr<ProcessJob> ProcessJob::Create(ErrorCode&) {
    return std::make_unique<ProcessJob>(std::make_unique<Impl>());
}

ProcessJob::ProcessJob(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

ProcessJob::~ProcessJob() {
    if (_impl->group > 0) ::killpg(_impl->group, SIGKILL);
    _impl->watcherLink.reset();
    if (_impl->watcher > 0) {
        while (::waitpid(_impl->watcher, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

namespace {

// Forks the group's watcher. Only async-signal-safe calls after the fork:
// other threads of this process may hold locks.
pid_t StartGroupWatcher(pid_t group, UniqueFd& link, ErrorCode& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = LastError();
        return -1;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = LastError();
        return -1;
    }
    if (pid == 0) {
        // Holds nothing of ours (no pipe end of the runtime, no control
        // socket) and leaves our session, so only the link decides its end.
        const int keep = readEnd.get();
        if (keep > 0) ::close_range(0, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
        ::setsid();
        ::prctl(PR_SET_NAME, "quorix-watcher");
        char ignored = 0;
        while (::read(keep, &ignored, 1) < 0 && errno == EINTR) {
        }
        ::killpg(group, SIGKILL);
        ::_exit(0);
    }
    link = std::move(writeEnd);
    return pid;
}

}  // namespace

bool ProcessJob::enableKillOnClose(ErrorCode&) { return true; }

bool ProcessJob::assign(const Process& process, ErrorCode& error) {
    const auto pid = static_cast<pid_t>(process.id());
    // The child made itself a group leader before anything else; confirm it
    // here as well, so a child that failed to do so is never supervised by
    // a group that does not contain it.
    ::setpgid(pid, pid);
    if (::getpgid(pid) != pid) {
        error = LastError() != 0 ? LastError() : ESRCH;
        return false;
    }
    _impl->group = pid;
    const pid_t watcher = StartGroupWatcher(pid, _impl->watcherLink, error);
    if (watcher < 0) return false;
    _impl->watcher = watcher;
    return true;
}

void ProcessJob::terminate(std::uint32_t exitCode) {
    if (_impl->group > 0) ::killpg(_impl->group, exitCode == 0 ? SIGTERM : SIGKILL);
}

}  // namespace quorix::vpn::os

#include "../file_handle.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorix::vpn::os {

namespace {

int Fd(std::intptr_t native) { return static_cast<int>(native); }

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the
// whole process. Block it on this thread for the write and swallow the one
// the write raised, so a gone reader is just an error value.
class ScopedBrokenPipeSignalBlock {
public:
    ScopedBrokenPipeSignalBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        _wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &_previous);
    }
    ~ScopedBrokenPipeSignalBlock() {
        if (!_wasPending) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec noWait{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &noWait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
    }
    ScopedBrokenPipeSignalBlock(const ScopedBrokenPipeSignalBlock&) = delete;
    ScopedBrokenPipeSignalBlock& operator=(const ScopedBrokenPipeSignalBlock&) = delete;

private:
    sigset_t _previous{};
    bool _wasPending = false;
};

}  // namespace

void FileHandle::reset() {
    if (valid()) ::close(Fd(_native));
    _native = kInvalid;
}

std::size_t FileHandle::readSome(std::span<char> buffer, ErrorCode& error) {
    for (;;) {
        const ssize_t got = ::read(Fd(_native), buffer.data(), buffer.size());
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) {
            error = 0;
            return 0;
        }
        if (errno == EINTR) continue;
        error = LastError();
        return 0;
    }
}

bool FileHandle::writeAll(std::string_view bytes, ErrorCode& error) {
    ScopedBrokenPipeSignalBlock block;
    while (!bytes.empty()) {
        const ssize_t put = ::write(Fd(_native), bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            error = LastError();
            return false;
        }
        if (put == 0) {
            error = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::optional<std::size_t> FileHandle::bytesAvailable(ErrorCode& error) {
    int count = 0;
    if (::ioctl(Fd(_native), FIONREAD, &count) != 0) {
        error = LastError();
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

std::optional<AnonymousPipe> CreateAnonymousPipe(ChildEnd, ErrorCode& error) {
    // Both ends are close-on-exec: the child receives its end through dup2
    // onto a standard stream, which is the only copy it inherits.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = LastError();
        return std::nullopt;
    }
    return AnonymousPipe{FileHandle(fds[0]), FileHandle(fds[1])};
}

}  // namespace quorix::vpn::os

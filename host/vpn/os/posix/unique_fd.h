// Private to the POSIX layer: one owned descriptor, and the owner-only
// per-user folder where control sockets and (for unprivileged helpers) the
// helper lock live.
#pragma once

#include "../error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <poll.h>

namespace quorix::vpn::os::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int _fd = -1;
};

// Makes `directory` (mode 0700, owned by this user, not a symbolic link)
// if missing and checks that an existing one is exactly that.
bool EnsurePrivateDirectory(const std::filesystem::path& directory, ErrorCode& error);

// $XDG_RUNTIME_DIR/quorix when the session has one, else
// /tmp/quorix-vpn-<uid>; created and checked as above.
std::optional<std::filesystem::path> PrivateRuntimeDirectory(ErrorCode& error);

// poll() that restarts after signals with the time that is left; a negative
// limit waits without end. Returns what poll returned.
int PollReadable(std::vector<pollfd>& fds, std::chrono::milliseconds limit);

}  // namespace quorix::vpn::os::posix

#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::vpn::os::posix {

void UniqueFd::reset(int fd) {
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
}

bool EnsurePrivateDirectory(const std::filesystem::path& directory, ErrorCode& error) {
    const bool created = ::mkdir(directory.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        error = LastError();
        return false;
    }
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        error = LastError();
        return false;
    }
    // Someone else's folder, a link planted to redirect us, or a folder that
    // others could enter or change (it may have been prepared in advance in
    // a shared place such as /tmp) is refused: the socket inside carries the
    // runtime configuration.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error = EACCES;
        return false;
    }
    if ((info.st_mode & 07777) == 0700) return true;
    // Our own new folder only lacks bits the umask took away.
    if (!created) {
        error = EACCES;
        return false;
    }
    if (::chmod(directory.c_str(), 0700) != 0) {
        error = LastError();
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> PrivateRuntimeDirectory(ErrorCode& error) {
    std::filesystem::path directory;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtimeDir != nullptr && runtimeDir[0] == '/' && ::stat(runtimeDir, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid()) {
        directory = std::filesystem::path(runtimeDir) / "quorix";
    } else {
        // Not the user's cache folder, unlike the single-instance socket: the
        // helper runs as root and must reach this socket, and on a home
        // folder shared over NFS with root squashed root cannot even look
        // into it. A name another user took first here is refused below, so
        // the worst they can do is keep the VPN from starting.
        directory = std::filesystem::path("/tmp") / ("quorix-vpn-" + std::to_string(::geteuid()));
    }
    if (!EnsurePrivateDirectory(directory, error)) return std::nullopt;
    return directory;
}

int PollReadable(std::vector<pollfd>& fds, std::chrono::milliseconds limit) {
    using std::chrono::milliseconds;
    const bool forever = limit < milliseconds::zero();
    const auto deadline = std::chrono::steady_clock::now() + (forever ? milliseconds::zero() : limit);
    for (;;) {
        int timeout = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            timeout = static_cast<int>(std::clamp<milliseconds::rep>(left, 0, INT_MAX));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

}  // namespace quorix::vpn::os::posix

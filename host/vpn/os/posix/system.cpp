// Errors, randomness, paths and file appends on POSIX.
#include "../error.h"
#include "../files.h"
#include "../paths.h"
#include "../process_hardening.h"
#include "../random.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorix::vpn::os {

void DisableCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0);
}

ErrorCode LastError() { return static_cast<ErrorCode>(errno); }
ErrorCode CancelledError() { return ECANCELED; }
ErrorCode BrokenPipeError() { return EPIPE; }

bool FillSystemRandom(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.native().size() >= PATH_MAX) return {};
    return path;
}

std::filesystem::path LocalApplicationDataDirectory() {
    std::filesystem::path directory;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
        directory = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* entry = ::getpwuid(::geteuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') return {};
        directory = std::filesystem::path(home) / ".local" / "share";
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return {};
    return directory;
}

std::string RuntimeProgramFileName() { return "sing-box"; }

std::vector<std::string> RuntimeLibraryFileNames() { return {}; }

bool AppendToFile(const std::filesystem::path& file, std::string_view text) {
    // Non-blocking open: a FIFO planted at the path must not hold the
    // elevated helper forever (with no reader the open fails at once).
    posix::UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd.valid()) return false;
    // Only a plain file of ours (or root's) with no other name: never a
    // device, a FIFO, or a hard link to a file someone wants us to grow.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        (info.st_uid != ::geteuid() && info.st_uid != 0)) {
        return false;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    return written == static_cast<ssize_t>(text.size());
}

}  // namespace quorix::vpn::os

// One helper per user on Linux: an exclusive flock on a lock file named
// after the UI user's real id. An elevated helper keeps it in a root-owned folder
// under /run, so no user can take or fake it.
#include "../helper_lock.h"
#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::vpn::os {

struct HelperLock::Impl {
    posix::UniqueFd file;
};

std::unique_ptr<HelperLock> HelperLock::Acquire(std::uint32_t uiUserId, const std::filesystem::path& directory,
                                                ErrorCode& error) {
    std::filesystem::path lockDirectory = directory;
    if (lockDirectory.empty()) {
        if (::geteuid() == 0) {
            lockDirectory = "/run/quorix-vpn";
        } else {
            auto privateDirectory = posix::PrivateRuntimeDirectory(error);
            if (!privateDirectory) return nullptr;
            lockDirectory = *privateDirectory;
        }
    }
    if (!posix::EnsurePrivateDirectory(lockDirectory, error)) return nullptr;

    const auto lockFile = lockDirectory / ("helper-" + std::to_string(uiUserId) + ".lock");
    auto impl = std::make_unique<Impl>();
    impl->file.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!impl->file.valid()) {
        error = LastError();
        return nullptr;
    }
    if (::flock(impl->file.get(), LOCK_EX | LOCK_NB) != 0) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<HelperLock>(std::move(impl));
}

HelperLock::HelperLock(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
HelperLock::~HelperLock() = default;

}  // namespace quorix::vpn::os

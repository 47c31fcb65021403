// The runtime program on Linux: every folder from "/" down is opened with
// openat(O_NOFOLLOW) relative to the one before, so the checked chain is the
// chain that leads to the file, and the file itself stays open; the child is
// started from that descriptor (execveat), never from the path again.
#include "../runtime_image.h"
#include "process_impl.h"
#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::vpn::os {

namespace {

using posix::UniqueFd;

bool IsTrustedOwner(uid_t owner, RuntimeTrust trust, std::uint32_t trustedUser) {
    if (owner == 0) return true;
    return trust == RuntimeTrust::allowUserTree && owner == static_cast<uid_t>(trustedUser);
}

// Whether anyone but the owner (or root's group) could change the entry:
// add, remove or rename names in a folder, or rewrite a file.
bool WritableByOthers(const struct stat& info, RuntimeTrust trust) {
    const bool groupWrite = (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
    const bool otherWrite = (info.st_mode & S_IWOTH) != 0;
    if (!groupWrite && !otherWrite) return false;
    // /tmp and its like: everyone may add names, but only the owner of a
    // name may remove or rename it. Good enough for a development tree.
    const bool stickyRootFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
    return !(trust == RuntimeTrust::allowUserTree && stickyRootFolder);
}

RuntimeRefusal Examine(int fd, RuntimeTrust trust, std::uint32_t trustedUser, bool wantFolder, ErrorCode& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = LastError();
        return RuntimeRefusal::unreadable;
    }
    if (wantFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return RuntimeRefusal::missing;
    if (!IsTrustedOwner(info.st_uid, trust, trustedUser)) return RuntimeRefusal::untrustedOwner;
    if (WritableByOthers(info, trust)) return RuntimeRefusal::writableByOthers;
    return RuntimeRefusal::none;
}

// Why `name` in `folder` could not be opened: O_NOFOLLOW reports a link as
// ELOOP, or as ENOTDIR where a folder was asked for.
RuntimeRefusal RefusalForOpenError(int openErrno, int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return RuntimeRefusal::linkOnPath;
    }
    if (openErrno == ENOENT || openErrno == ENOTDIR || openErrno == ENXIO) return RuntimeRefusal::missing;
    return RuntimeRefusal::unreadable;
}

}  // namespace

struct RuntimeImage::Impl {
    std::filesystem::path path;
    UniqueFd file;
};

int RuntimeImageDescriptor(const RuntimeImage& image) { return image.impl().file.get(); }

std::unique_ptr<RuntimeImage> RuntimeImage::Open(const std::filesystem::path& program, RuntimeTrust trust,
                                                 std::uint32_t trustedUser, RuntimeRefusal& refusal,
                                                 ErrorCode& error) {
    refusal = RuntimeRefusal::missing;
    error = 0;
    if (!program.is_absolute() || !program.has_filename()) return nullptr;

    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        error = LastError();
        refusal = RuntimeRefusal::unreadable;
        return nullptr;
    }
    if ((refusal = Examine(folder.get(), trust, trustedUser, true, error)) != RuntimeRefusal::none) return nullptr;

    const auto relative = program.relative_path();
    const auto leaf = relative.filename();
    for (const auto& component : relative.parent_path()) {
        if (component.empty() || component == "." || component == "..") {
            refusal = RuntimeRefusal::linkOnPath;  // no detours on the way, only names
            return nullptr;
        }
        UniqueFd next(::openat(folder.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            error = LastError();
            refusal = RefusalForOpenError(errno, folder.get(), component.c_str());
            return nullptr;
        }
        if ((refusal = Examine(next.get(), trust, trustedUser, true, error)) != RuntimeRefusal::none) return nullptr;
        folder = std::move(next);
    }

    // O_NONBLOCK: a FIFO planted in place of the program must not hang us.
    UniqueFd file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        error = LastError();
        refusal = RefusalForOpenError(errno, folder.get(), leaf.c_str());
        return nullptr;
    }
    if ((refusal = Examine(file.get(), trust, trustedUser, false, error)) != RuntimeRefusal::none) return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->path = program;
    impl->file = std::move(file);
    return std::make_unique<RuntimeImage>(std::move(impl));
}

RuntimeImage::RuntimeImage(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
RuntimeImage::~RuntimeImage() = default;

const std::filesystem::path& RuntimeImage::path() const { return _impl->path; }

std::optional<std::uint32_t> ProcessUserId(std::uint32_t processId, ErrorCode& error) {
    // The real user id from the kernel's status file: the owner of /proc/PID
    // itself changes to root when a process makes itself non-dumpable.
    std::ifstream status("/proc/" + std::to_string(processId) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Uid:")) continue;
        try {
            return static_cast<std::uint32_t>(std::stoul(line.substr(4)));
        } catch (const std::exception&) {
            break;
        }
    }
    error = ESRCH;
    return std::nullopt;
}

}  // namespace quorix::vpn::os

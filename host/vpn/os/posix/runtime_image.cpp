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
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

// POSIX access ACL entries, as the kernel stores them in the
// "system.posix_acl_access" attribute: a 4-byte version (2), then entries of
// a 16-bit tag, 16-bit permissions and a 32-bit id, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclNamedUser = 0x02;
constexpr std::uint16_t kAclNamedGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclWrite = 0x02;

std::uint32_t LittleEndian(const unsigned char* bytes, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Whether an ACL lets a named user or group other than root (or, for a
// development tree, the trusted user) write, as the mode bits would not
// show. An attribute that cannot be read or understood counts as granting.
bool AclLetsOthersWrite(int fd, RuntimeTrust trust, std::uint32_t trustedUser) {
    // The descriptors on the way are O_PATH ones, which the attribute calls
    // do not take; their /proc name reaches the same file.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0);
    if (size < 0) return errno != ENODATA && errno != ENOTSUP;
    std::vector<unsigned char> acl(static_cast<std::size_t>(size));
    const ssize_t read = ::getxattr(name.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    if (read != size || size < 4 || (size - 4) % 8 != 0 || LittleEndian(acl.data(), 4) != kAclVersion) return true;

    std::uint16_t mask = 0x7;
    for (ssize_t at = 4; at < size; at += 8) {
        if (LittleEndian(&acl[static_cast<std::size_t>(at)], 2) == kAclMask) {
            mask = static_cast<std::uint16_t>(LittleEndian(&acl[static_cast<std::size_t>(at) + 2], 2));
        }
    }
    for (ssize_t at = 4; at < size; at += 8) {
        const auto* entry = &acl[static_cast<std::size_t>(at)];
        const auto tag = LittleEndian(entry, 2);
        const auto permissions = LittleEndian(entry + 2, 2) & mask;
        const auto id = LittleEndian(entry + 4, 4);
        if ((permissions & kAclWrite) == 0 || id == 0) continue;
        if (tag == kAclNamedUser && !(trust == RuntimeTrust::allowUserTree && id == trustedUser)) return true;
        if (tag == kAclNamedGroup) return true;
    }
    return false;
}

RuntimeRefusal Examine(int fd, RuntimeTrust trust, std::uint32_t trustedUser, bool wantFolder, ErrorCode& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = LastError();
        return RuntimeRefusal::unreadable;
    }
    if (wantFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return RuntimeRefusal::missing;
    if (!IsTrustedOwner(info.st_uid, trust, trustedUser)) return RuntimeRefusal::untrustedOwner;
    if (WritableByOthers(info, trust) || AclLetsOthersWrite(fd, trust, trustedUser)) {
        return RuntimeRefusal::writableByOthers;
    }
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

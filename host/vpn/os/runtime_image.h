// The tunnel runtime's program file as the elevated helper starts it: opened
// once, checked through the handle it keeps, and started from that very file,
// so nobody can swap it between the check and the start.
#pragma once

#include "error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace quorix::vpn::os {

// Who may own the folders on the way to the runtime and the runtime itself.
enum class RuntimeTrust {
    // Only the administrator (root; Administrators, SYSTEM or TrustedInstaller)
    // owns them and nobody else can write them: what an installed program has.
    administratorOnly,
    // Development trees: the signed-in user may own them as well (a build
    // folder), and root-owned shared folders with the sticky bit (/tmp) are
    // accepted on the way. Never used by release builds.
    allowUserTree,
};

// Why a runtime program was refused; each has its own safe-log stage.
enum class RuntimeRefusal {
    none,
    missing,          // no such file, or not a regular file
    linkOnPath,       // a symbolic link (or reparse point) on the way or at the file
    untrustedOwner,   // a folder or the file belongs to someone not trusted
    writableByOthers, // someone else than the owner could change a folder or the file
    unreadable,       // the file or a folder could not be opened or examined
};

// The safe-log stage for a refusal: "runtime_files_missing",
// "runtime_path_link", "runtime_untrusted_owner", "runtime_writable_by_others"
// or "runtime_unverifiable".
std::string_view RuntimeRefusalStage(RuntimeRefusal refusal);

class RuntimeImage {
public:
    struct Impl;

    // Opens `program` (an absolute path) and checks every folder from the root
    // of its file system down to it, and the file itself. On refusal returns
    // nullptr with the reason (and the system error, where there is one).
    // `trustedUser` is the user who may own development trees (the UI
    // process's user; ignored with administratorOnly).
    static std::unique_ptr<RuntimeImage> Open(const std::filesystem::path& program, RuntimeTrust trust,
                                              std::uint32_t trustedUser, RuntimeRefusal& refusal,
                                              ErrorCode& error);

    explicit RuntimeImage(std::unique_ptr<Impl> impl);
    ~RuntimeImage();
    RuntimeImage(const RuntimeImage&) = delete;
    RuntimeImage& operator=(const RuntimeImage&) = delete;

    const std::filesystem::path& path() const;
    const Impl& impl() const { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

// The user a running process belongs to (its real user id on Linux);
// nullopt when it cannot be told. Windows has no use for it and gives 0.
std::optional<std::uint32_t> ProcessUserId(std::uint32_t processId, ErrorCode& error);

}  // namespace quorix::vpn::os

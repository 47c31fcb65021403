// The rule "one helper per log-on session": a lock held until the helper exits.
#pragma once

#include "error.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace quorix::vpn::os {

class HelperLock {
public:
    struct Impl;
    // Takes the lock for the user `uiUserId` (the UI process's real user,
    // the one its control pipe is checked against). Fails when another
    // helper holds it or it cannot be made. `directory` replaces the
    // platform's lock location when not empty (test harnesses).
    static std::unique_ptr<HelperLock> Acquire(std::uint32_t uiUserId, const std::filesystem::path& directory,
                                               ErrorCode& error);
    explicit HelperLock(std::unique_ptr<Impl> impl);
    ~HelperLock();
    HelperLock(const HelperLock&) = delete;
    HelperLock& operator=(const HelperLock&) = delete;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace quorix::vpn::os

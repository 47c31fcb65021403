// One helper per log-on session on Windows: the named mutex
// "Local\QuorixVezuziViziduVpnRuntime", created owned and held until exit.
#include "../helper_lock.h"
#include "unique_handle.h"

#include <cstdio>

namespace quorix::vpn::os {

namespace {

constexpr wchar_t kMutexName[] = L"Local\\QuorixVezuziViziduVpnRuntime";

// Test harnesses that name their own lock place get a mutex of their own,
// derived from that place (FNV-1a of the path), so parallel suites never
// meet each other's helpers.
std::wstring MutexName(const std::filesystem::path& directory) {
    if (directory.empty()) return kMutexName;
    std::uint64_t hash = 1469598103934665603ULL;
    for (const wchar_t c : directory.wstring()) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ULL;
    }
    wchar_t suffix[20];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L"-%016llx", static_cast<unsigned long long>(hash));
    return std::wstring(kMutexName) + suffix;
}

}  // namespace

struct HelperLock::Impl {
    win32::UniqueHandle mutex;
};

std::unique_ptr<HelperLock> HelperLock::Acquire(std::uint32_t, const std::filesystem::path& directory,
                                                ErrorCode& error) {
    auto impl = std::make_unique<Impl>();
    impl->mutex.reset(::CreateMutexW(nullptr, TRUE, MutexName(directory).c_str()));
    const DWORD created = ::GetLastError();
    if (!impl->mutex.valid()) {
        error = created;
        return nullptr;
    }
    if (created == ERROR_ALREADY_EXISTS) {
        error = created;
        return nullptr;
    }
    return std::make_unique<HelperLock>(std::move(impl));
}

HelperLock::HelperLock(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

HelperLock::~HelperLock() { ::ReleaseMutex(_impl->mutex.get()); }

}  // namespace quorix::vpn::os

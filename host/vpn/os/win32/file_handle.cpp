// Owned handles and the anonymous pipes of a child's standard streams.
#include "../file_handle.h"
#include "unique_handle.h"

#include <algorithm>

namespace quorix::vpn::os {

namespace {

HANDLE Native(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// The largest single transfer a ReadFile/WriteFile call takes.
constexpr std::size_t kLargestTransfer = 1u << 30;

}  // namespace

void FileHandle::reset() {
    if (valid() && _native != 0) ::CloseHandle(Native(_native));
    _native = kInvalid;
}

std::size_t FileHandle::readSome(std::span<char> buffer, ErrorCode& error) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min(buffer.size(), kLargestTransfer));
    if (::ReadFile(Native(_native), buffer.data(), want, &got, nullptr) && got > 0) return got;
    const DWORD failure = ::GetLastError();
    // The writers closed their ends: the end of the data, not a failure.
    error = (got == 0 && failure == ERROR_BROKEN_PIPE) ? 0 : failure;
    return 0;
}

bool FileHandle::writeAll(std::string_view bytes, ErrorCode& error) {
    while (!bytes.empty()) {
        DWORD put = 0;
        const auto step = static_cast<DWORD>(std::min(bytes.size(), kLargestTransfer));
        if (!::WriteFile(Native(_native), bytes.data(), step, &put, nullptr) || put == 0) {
            error = LastError();
            return false;
        }
        bytes.remove_prefix(put);
    }
    return true;
}

std::optional<std::size_t> FileHandle::bytesAvailable(ErrorCode& error) {
    DWORD available = 0;
    if (!::PeekNamedPipe(Native(_native), nullptr, 0, nullptr, &available, nullptr)) {
        error = LastError();
        return std::nullopt;
    }
    return available;
}

std::optional<AnonymousPipe> CreateAnonymousPipe(ChildEnd childEnd, ErrorCode& error) {
    // Both ends are created inheritable, then this process's end is made
    // private: a child then inherits only the end meant for it, and closing
    // our end is the child's end of input (or our end of its output).
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &attributes, 0)) {
        error = LastError();
        return std::nullopt;
    }
    AnonymousPipe pipe{FileHandle(reinterpret_cast<std::intptr_t>(readEnd)),
                       FileHandle(reinterpret_cast<std::intptr_t>(writeEnd))};
    HANDLE ownEnd = childEnd == ChildEnd::read ? writeEnd : readEnd;
    if (!::SetHandleInformation(ownEnd, HANDLE_FLAG_INHERIT, 0)) {
        error = LastError();
        return std::nullopt;
    }
    return pipe;
}

}  // namespace quorix::vpn::os

// Private to the Windows layer: one owned kernel handle, one owned block of
// LocalAlloc memory, and the UTF-16 conversions used at API boundaries.
#pragma once

#include "../error.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorix::vpn::os::win32 {

// Treats both NULL and INVALID_HANDLE_VALUE as "no handle": the Win32 calls
// disagree about which one they return on failure.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : _handle(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : _handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return _handle; }
    bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = _handle;
        _handle = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) {
        if (valid()) ::CloseHandle(_handle);
        _handle = handle;
    }

private:
    HANDLE _handle = nullptr;
};

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

// A real handle to the calling thread that another thread may use (to
// cancel its blocking I/O); GetCurrentThread() is only a pseudo handle.
UniqueHandle DuplicateCurrentThreadHandle(ErrorCode& error);

// UTF-8 to UTF-16 and back; an empty result with `ok` false when the
// text is not valid in its encoding.
std::wstring Utf8ToWide(std::string_view text, bool* ok = nullptr);
std::string WideToUtf8(std::wstring_view text, bool* ok = nullptr);

}  // namespace quorix::vpn::os::win32

// One owned OS file handle (a POSIX descriptor or a Windows HANDLE) and the
// anonymous pipes that carry a child process's standard streams.
#pragma once

#include "error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorix::vpn::os {

class FileHandle {
public:
    static constexpr std::intptr_t kInvalid = -1;

    FileHandle() = default;
    explicit FileHandle(std::intptr_t native) : _native(native) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : _native(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            _native = other.release();
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return _native != kInvalid; }
    std::intptr_t native() const { return _native; }
    // Gives up ownership without closing.
    std::intptr_t release() {
        const auto native = _native;
        _native = kInvalid;
        return native;
    }
    // Closes the handle (per operating system) and forgets it.
    void reset();

    // Blocks until at least one byte arrives; 0 at end of data or failure.
    std::size_t readSome(std::span<char> buffer, ErrorCode& error);
    // Blocks until everything is written. A reader that went away is a
    // failure, never a signal that ends the process.
    bool writeAll(std::string_view bytes, ErrorCode& error);
    // Bytes that can be read without blocking; nullopt when the call fails.
    std::optional<std::size_t> bytesAvailable(ErrorCode& error);

private:
    std::intptr_t _native = kInvalid;
};

struct AnonymousPipe {
    FileHandle readEnd;
    FileHandle writeEnd;
};

// Which end of a new pipe is handed to a child process. The other end stays
// private to this process and is never inherited, so the child sees the end
// of its input (or we see the end of its output) when the owner closes it.
enum class ChildEnd { read, write };

std::optional<AnonymousPipe> CreateAnonymousPipe(ChildEnd childEnd, ErrorCode& error);

}  // namespace quorix::vpn::os

// The private control pipe of one VPN session. The UI process creates the
// server end with a fresh random name that only its own user can open; the
// elevated helper opens the client end. Each side also checks who is on the
// other end before trusting it.
#pragma once

#include "byte_stream.h"
#include "error.h"
#include "process.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::vpn::os {

// The full name for a pipe whose last component is `leafName`, creating the
// owner-only folder it lives in where the platform needs one; nullopt (with
// the reason in `error`) when that folder cannot be made safe.
std::optional<std::string> ControlPipeFullName(std::string_view leafName, ErrorCode& error);

// Whether `fullName` has exactly the form this program gives its pipes
// (the "quorix-vpn-" prefix and 32 lower-case hexadecimal digits, in the pipe
// namespace on Windows or in the private folder of the user `uiUserId` on
// Linux). The elevated helper refuses any other name before touching it.
bool IsExpectedControlPipeName(const std::string& fullName, std::uint32_t uiUserId);

class ControlPipe final : public ByteStream {
public:
    struct Impl;

    // Server end, reachable only by this process's user (and the
    // administrator the helper runs as). One client at most.
    static std::unique_ptr<ControlPipe> CreateServer(const std::string& fullName, ErrorCode& error);
    // Client end, one attempt. Refuses a server that is not the process
    // `serverProcessId`.
    static std::unique_ptr<ControlPipe> Open(const std::string& fullName, std::uint32_t serverProcessId,
                                             ErrorCode& error);

    explicit ControlPipe(std::unique_ptr<Impl> impl);
    ~ControlPipe() override;
    ControlPipe(const ControlPipe&) = delete;
    ControlPipe& operator=(const ControlPipe&) = delete;

    // Server: waits for the helper to connect. Gives up when `limit` passes
    // or `helper` (if any) ends first, with CancelledError(). A client that is
    // not `helper`, or not this user or the administrator, is turned away.
    // A client that connected before the call counts.
    bool waitForClient(const Process* helper, std::chrono::milliseconds limit, ErrorCode& error);

    std::size_t readSome(std::span<char> buffer, ErrorCode& error) override;
    std::size_t writeSome(std::span<const char> bytes, ErrorCode& error) override;
    // Bytes waiting to be read; nullopt when the pipe is broken.
    std::optional<std::size_t> bytesAvailable(ErrorCode& error);

    // Any thread: ends the session on this pipe. Calls in progress and all
    // later ones fail, and the other end sees the pipe closed. The handle
    // itself stays valid until the object is destroyed, so a thread still
    // using it never touches a reused handle.
    void breakConnection();
    // Any thread: makes a read in progress (and later reads) fail with
    // CancelledError(); writes still work.
    void cancelReads();

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace quorix::vpn::os

// The control pipe on Windows: a named pipe "\\.\pipe\quorix-vpn-<hex>"
// with an owner-only DACL, local clients only, one instance, synchronous
// byte-mode I/O. Blocking calls are cut short with CancelSynchronousIo on the
// thread that made them; each side checks the process id at the other end
// before trusting it, and the client lets the server identify it but never
// impersonate it.
#include "../control_pipe.h"
#include "link_rules.h"
#include "process_impl.h"
#include "security_descriptor.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorix::vpn::os {

namespace {

// The server's output buffer holds one largest configuration frame, so the
// UI side's write of it completes without waiting for the helper to read.
constexpr DWORD kServerOutputBuffer = 4 + 2'097'152;
constexpr DWORD kServerInputBuffer = 1'024;
// How often a canceller repeats its cancel until the cancelled call has
// returned (a cancel that lands before the call has begun is lost).
constexpr DWORD kCancelRetryMs = 5;

}  // namespace

struct ControlPipe::Impl {
    win32::UniqueHandle pipe;
    bool server = false;
    win32::UniqueHandle breakEvent;  // set once the session is broken

    struct BlockingCall {
        HANDLE thread;
        bool read;
    };
    std::mutex mutex;  // guards the flags and the list below
    bool broken = false;
    bool readsCancelled = false;
    std::list<BlockingCall> calls;  // threads inside a blocking call on `pipe`

    // Cancels every registered call that `matches`, until all of them have
    // left; new calls are refused by the flags the caller set first.
    template <typename Matches>
    void cancelCalls(Matches matches) {
        for (;;) {
            bool pending = false;
            {
                std::lock_guard lock(mutex);
                for (const auto& call : calls) {
                    if (!matches(call)) continue;
                    pending = true;
                    ::CancelSynchronousIo(call.thread);
                }
            }
            if (!pending) return;
            ::Sleep(kCancelRetryMs);
        }
    }
};

namespace {

// Registers the calling thread for the length of one blocking pipe call, so
// that another thread can cancel it. Refused once the call is cancelled.
class RegisteredCall {
public:
    RegisteredCall(ControlPipe::Impl& impl, bool read, ErrorCode& error) : _impl(impl) {
        _thread = win32::DuplicateCurrentThreadHandle(error);
        if (!_thread.valid()) return;
        std::lock_guard lock(_impl.mutex);
        if (_impl.broken || (read && _impl.readsCancelled)) {
            error = CancelledError();
            return;
        }
        _entry = _impl.calls.insert(_impl.calls.end(), {_thread.get(), read});
        _registered = true;
    }
    ~RegisteredCall() {
        if (!_registered) return;
        std::lock_guard lock(_impl.mutex);
        _impl.calls.erase(_entry);
    }
    RegisteredCall(const RegisteredCall&) = delete;
    RegisteredCall& operator=(const RegisteredCall&) = delete;

    bool registered() const { return _registered; }
    // The error of a failed call: a cancelled or broken session reads as
    // cancelled whatever the pipe reported.
    ErrorCode failure(DWORD reported, bool read) const {
        std::lock_guard lock(_impl.mutex);
        if (_impl.broken || (read && _impl.readsCancelled)) return CancelledError();
        return reported;
    }

private:
    ControlPipe::Impl& _impl;
    win32::UniqueHandle _thread;
    std::list<ControlPipe::Impl::BlockingCall>::iterator _entry;
    bool _registered = false;
};

std::unique_ptr<ControlPipe::Impl> NewImpl(ErrorCode& error) {
    auto impl = std::make_unique<ControlPipe::Impl>();
    impl->breakEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!impl->breakEvent.valid()) {
        error = LastError();
        return nullptr;
    }
    return impl;
}

}  // namespace

std::optional<std::string> ControlPipeFullName(std::string_view leafName, ErrorCode&) {
    return std::string(R"(\\.\pipe\)") + std::string(leafName);
}

// Exactly the form ControlPipeFullName gives a fresh name: the local pipe
// namespace, our prefix and 32 lower-case hexadecimal digits. Anything else
// (another namespace, a remote server, a device, a different pipe) could
// lead the elevated helper to some other program's object.
bool IsExpectedControlPipeName(const std::string& fullName, std::uint32_t) {
    constexpr std::string_view prefix = R"(\\.\pipe\quorix-vpn-)";
    return fullName.size() == prefix.size() + 32 && fullName.starts_with(prefix) &&
           fullName.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

std::unique_ptr<ControlPipe> ControlPipe::CreateServer(const std::string& fullName, ErrorCode& error) {
    bool valid = true;
    const std::wstring name = win32::Utf8ToWide(fullName, &valid);
    if (!valid || name.empty()) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    auto impl = NewImpl(error);
    if (!impl) return nullptr;
    auto descriptor = win32::CreateOwnerOnlySecurityDescriptor(error);
    if (!descriptor) return nullptr;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.get();
    attributes.bInheritHandle = FALSE;
    // Only this computer's processes may connect, whatever the DACL says.
    impl->pipe.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                        1, kServerOutputBuffer, kServerInputBuffer, 0, &attributes));
    if (!impl->pipe.valid()) {
        error = LastError();
        return nullptr;
    }
    impl->server = true;
    return std::make_unique<ControlPipe>(std::move(impl));
}

std::unique_ptr<ControlPipe> ControlPipe::Open(const std::string& fullName, std::uint32_t serverProcessId,
                                               ErrorCode& error) {
    bool valid = true;
    const std::wstring name = win32::Utf8ToWide(fullName, &valid);
    if (!valid || name.empty()) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    auto impl = NewImpl(error);
    if (!impl) return nullptr;
    impl->pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   win32::kControlPipeClientFlags, nullptr));
    if (!impl->pipe.valid()) {
        error = LastError();
        return nullptr;
    }
    ULONG serverId = 0;
    if (!::GetNamedPipeServerProcessId(impl->pipe.get(), &serverId) || serverId != serverProcessId) {
        // Only the UI process that started this helper may hand it a
        // configuration to run with administrator rights.
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return std::make_unique<ControlPipe>(std::move(impl));
}

ControlPipe::ControlPipe(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

ControlPipe::~ControlPipe() = default;

bool ControlPipe::waitForClient(const Process* helper, std::chrono::milliseconds limit, ErrorCode& error) {
    if (!_impl->server) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    // Duplicated so the watchdog can cancel this thread's ConnectNamedPipe.
    const auto thread = win32::DuplicateCurrentThreadHandle(error);
    if (!thread.valid()) return false;
    const win32::UniqueHandle finished(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!finished.valid()) {
        error = LastError();
        return false;
    }
    const DWORD timeLimit = limit < std::chrono::milliseconds::zero()
                                ? INFINITE
                                : static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(limit.count(),
                                                                                               INFINITE - 1));
    std::thread watchdog;
    try {
        watchdog = std::thread([&] {
            HANDLE handles[3] = {finished.get(), _impl->breakEvent.get(), nullptr};
            const DWORD count = helper != nullptr ? 3 : 2;
            if (helper != nullptr) handles[2] = helper->impl().waitHandle();
            if (::WaitForMultipleObjects(count, handles, FALSE, timeLimit) == WAIT_OBJECT_0) return;
            // The time is up, the session was broken or the helper ended.
            // Cancel until the connect has returned: a cancel that comes
            // before ConnectNamedPipe has begun would be lost, and the wait
            // would then never end.
            while (::WaitForSingleObject(finished.get(), 0) != WAIT_OBJECT_0) {
                ::CancelSynchronousIo(thread.get());
                ::WaitForSingleObject(finished.get(), kCancelRetryMs);
            }
        });
    } catch (const std::system_error&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }

    bool connected = false;
    for (;;) {
        if (::WaitForSingleObject(_impl->breakEvent.get(), 0) == WAIT_OBJECT_0) {
            error = CancelledError();
            break;
        }
        const BOOL ok = ::ConnectNamedPipe(_impl->pipe.get(), nullptr);
        const DWORD failure = ok ? 0 : ::GetLastError();
        // ERROR_PIPE_CONNECTED: the client came before this call.
        if (!ok && failure != ERROR_PIPE_CONNECTED) {
            error = failure;
            break;
        }
        ULONG clientId = 0;
        if (helper == nullptr ||
            (::GetNamedPipeClientProcessId(_impl->pipe.get(), &clientId) && clientId == helper->id())) {
            error = 0;
            connected = true;
            break;
        }
        // Not the helper we launched: turn it away and keep waiting.
        ::DisconnectNamedPipe(_impl->pipe.get());
    }
    ::SetEvent(finished.get());
    watchdog.join();
    if (connected && ::WaitForSingleObject(_impl->breakEvent.get(), 0) == WAIT_OBJECT_0) {
        error = CancelledError();
        return false;
    }
    return connected;
}

std::size_t ControlPipe::readSome(std::span<char> buffer, ErrorCode& error) {
    RegisteredCall call(*_impl, true, error);
    if (!call.registered()) return 0;
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    const BOOL ok = ::ReadFile(_impl->pipe.get(), buffer.data(), want, &got, nullptr);
    if (ok && got > 0) return got;
    error = call.failure(ok ? BrokenPipeError() : ::GetLastError(), true);
    return 0;
}

std::size_t ControlPipe::writeSome(std::span<const char> bytes, ErrorCode& error) {
    RegisteredCall call(*_impl, false, error);
    if (!call.registered()) return 0;
    DWORD put = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    const BOOL ok = ::WriteFile(_impl->pipe.get(), bytes.data(), size, &put, nullptr);
    if (ok && put > 0) return put;
    error = call.failure(ok ? BrokenPipeError() : ::GetLastError(), false);
    return 0;
}

std::optional<std::size_t> ControlPipe::bytesAvailable(ErrorCode& error) {
    {
        std::lock_guard lock(_impl->mutex);
        if (_impl->broken) {
            error = CancelledError();
            return std::nullopt;
        }
    }
    DWORD available = 0;
    if (!::PeekNamedPipe(_impl->pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
        error = LastError();
        return std::nullopt;
    }
    return available;
}

void ControlPipe::breakConnection() {
    {
        std::lock_guard lock(_impl->mutex);
        if (_impl->broken) return;
        _impl->broken = true;
    }
    ::SetEvent(_impl->breakEvent.get());
    // Calls on a synchronous handle are served one at a time, so the
    // blocked ones are cancelled before the disconnect below can run.
    _impl->cancelCalls([](const Impl::BlockingCall&) { return true; });
    // The helper sees its end closed; no client can connect any more.
    if (_impl->server) ::DisconnectNamedPipe(_impl->pipe.get());
}

void ControlPipe::cancelReads() {
    {
        std::lock_guard lock(_impl->mutex);
        _impl->readsCancelled = true;
    }
    _impl->cancelCalls([](const Impl::BlockingCall& call) { return call.read; });
}

}  // namespace quorix::vpn::os

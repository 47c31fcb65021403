// The control pipe on Linux: a Unix stream socket in the user's owner-only
// runtime folder. The folder (0700) and the socket (0600) keep other users
// out; peer credentials make each side check the other: the UI process
// accepts only the helper it launched (this user or the administrator), the
// helper accepts only the UI process whose id it was given. Every blocking
// call polls the socket together with event descriptors, so another thread
// can break the session or cancel a read at any time.
#include "../control_pipe.h"
#include "process_impl.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorix::vpn::os {

using posix::PollReadable;
using posix::UniqueFd;

namespace {

// Enough for one largest configuration frame, so the UI side's write of the
// configuration does not wait for the helper to read it.
constexpr int kServerSendBuffer = 4 + 2'097'152;

bool MakeAddress(const std::string& path, sockaddr_un& address, ErrorCode& error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

UniqueFd MakeEvent() { return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

void Signal(const UniqueFd& event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(event.get(), &one, sizeof one);
}

std::optional<ucred> PeerCredentials(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials;
}

}  // namespace

struct ControlPipe::Impl {
    std::string path;
    UniqueFd listener;  // server end until its one client is accepted
    UniqueFd breakEvent;
    UniqueFd readCancelEvent;
    std::atomic<bool> broken{false};
    std::mutex connectionMutex;  // guards `connection` between its owner and breakConnection()
    UniqueFd connection;

    int connectionFd() {
        std::lock_guard lock(connectionMutex);
        return connection.get();
    }

    // Waits until `fd` is ready for `events`; false (with the reason) when
    // the session was broken or, for reads, cancelled.
    bool waitReady(int fd, short events, bool forRead, ErrorCode& error) {
        std::vector<pollfd> fds{{fd, events, 0}, {breakEvent.get(), POLLIN, 0}};
        if (forRead) fds.push_back({readCancelEvent.get(), POLLIN, 0});
        if (PollReadable(fds, kWaitForever) < 0) {
            error = LastError();
            return false;
        }
        if (fds[1].revents != 0 || (forRead && fds[2].revents != 0)) {
            error = CancelledError();
            return false;
        }
        return true;
    }
};

bool IsExpectedControlPipeName(const std::string& fullName, std::uint32_t uiUserId) {
    const std::filesystem::path path(fullName);
    const std::string leaf = path.filename().string();
    constexpr std::string_view prefix = "quorix-vpn-";
    if (!path.is_absolute() || leaf.size() != prefix.size() + 32 || !leaf.starts_with(prefix) ||
        leaf.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
        return false;
    }
    sockaddr_un address{};
    ErrorCode ignored = 0;
    if (!MakeAddress(fullName, address, ignored)) return false;
    // Only names in a folder the UI user made private, reached without
    // detours: never a socket of some other service that root could reach.
    const auto folder = path.parent_path();
    if (folder.lexically_normal() != folder || fullName.find("//") != std::string::npos) return false;
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == static_cast<uid_t>(uiUserId) && (info.st_mode & 07777) == 0700;
}

std::optional<std::string> ControlPipeFullName(std::string_view leafName, ErrorCode& error) {
    const auto directory = posix::PrivateRuntimeDirectory(error);
    if (!directory) return std::nullopt;
    std::string path = (*directory / std::string(leafName)).native();
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) return std::nullopt;
    return path;
}

std::unique_ptr<ControlPipe> ControlPipe::CreateServer(const std::string& fullName, ErrorCode& error) {
    sockaddr_un address{};
    if (!MakeAddress(fullName, address, error)) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->path = fullName;
    impl->breakEvent = MakeEvent();
    impl->readCancelEvent = MakeEvent();
    impl->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->breakEvent.valid() || !impl->readCancelEvent.valid() || !impl->listener.valid()) {
        error = LastError();
        return nullptr;
    }
    if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = LastError();
        return nullptr;
    }
    // Nobody can connect before listen(), so tightening the mode here leaves
    // no window in which the socket is open to others.
    if (::chmod(fullName.c_str(), 0600) != 0 || ::listen(impl->listener.get(), 1) != 0) {
        error = LastError();
        ::unlink(fullName.c_str());
        return nullptr;
    }
    if (::setsockopt(impl->listener.get(), SOL_SOCKET, SO_SNDBUFFORCE, &kServerSendBuffer,
                     sizeof kServerSendBuffer) != 0) {
        ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_SNDBUF, &kServerSendBuffer, sizeof kServerSendBuffer);
    }
    return std::make_unique<ControlPipe>(std::move(impl));
}

std::unique_ptr<ControlPipe> ControlPipe::Open(const std::string& fullName, std::uint32_t serverProcessId,
                                               ErrorCode& error) {
    sockaddr_un address{};
    if (!MakeAddress(fullName, address, error)) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->breakEvent = MakeEvent();
    impl->readCancelEvent = MakeEvent();
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->breakEvent.valid() || !impl->readCancelEvent.valid() || !socket.valid()) {
        error = LastError();
        return nullptr;
    }
    // connect() follows links: a link at the name could lead an elevated
    // helper to another program's socket.
    struct stat entry {};
    if (::lstat(fullName.c_str(), &entry) == 0 && !S_ISSOCK(entry.st_mode)) {
        error = EACCES;
        return nullptr;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = LastError();
        return nullptr;
    }
    const auto peer = PeerCredentials(socket.get());
    if (!peer || static_cast<std::uint32_t>(peer->pid) != serverProcessId) {
        // Only the UI process that started this helper may hand it a
        // configuration to run with administrator rights.
        error = EACCES;
        return nullptr;
    }
    impl->connection = std::move(socket);
    return std::make_unique<ControlPipe>(std::move(impl));
}

ControlPipe::ControlPipe(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

ControlPipe::~ControlPipe() {
    if (_impl->listener.valid()) ::unlink(_impl->path.c_str());
}

bool ControlPipe::waitForClient(const Process* helper, std::chrono::milliseconds limit, ErrorCode& error) {
    if (!_impl->listener.valid()) {
        error = EINVAL;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::vector<pollfd> fds{{_impl->listener.get(), POLLIN, 0}, {_impl->breakEvent.get(), POLLIN, 0}};
        if (helper != nullptr) fds.push_back({helper->impl().waitFd(), POLLIN, 0});
        const int ready = PollReadable(fds, std::max(left, std::chrono::milliseconds::zero()));
        if (ready < 0) {
            error = LastError();
            return false;
        }
        // Time limit, a broken session or a helper that ended: the wait is
        // cancelled, as a watchdog would cancel a blocking connect.
        if (ready == 0 || fds[1].revents != 0 || (helper != nullptr && fds[2].revents != 0)) {
            error = CancelledError();
            return false;
        }
        UniqueFd client(::accept4(_impl->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            error = LastError();
            return false;
        }
        const auto peer = PeerCredentials(client.get());
        const bool trustedUser = peer && (peer->uid == 0 || peer->uid == ::geteuid());
        const bool expectedProcess =
            peer && (helper == nullptr || static_cast<std::uint32_t>(peer->pid) == helper->id());
        if (!trustedUser || !expectedProcess) continue;  // turned away; keep waiting for the helper

        std::lock_guard lock(_impl->connectionMutex);
        if (_impl->broken) {
            error = CancelledError();
            return false;
        }
        _impl->connection = std::move(client);
        // One client per session: nobody else may connect from now on.
        _impl->listener.reset();
        ::unlink(_impl->path.c_str());
        return true;
    }
}

std::size_t ControlPipe::readSome(std::span<char> buffer, ErrorCode& error) {
    const int fd = _impl->connectionFd();
    for (;;) {
        if (_impl->broken || fd < 0) {
            error = CancelledError();
            return 0;
        }
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) {
            error = BrokenPipeError();
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = LastError();
            return 0;
        }
        if (!_impl->waitReady(fd, POLLIN, true, error)) return 0;
    }
}

std::size_t ControlPipe::writeSome(std::span<const char> bytes, ErrorCode& error) {
    const int fd = _impl->connectionFd();
    for (;;) {
        if (_impl->broken || fd < 0) {
            error = CancelledError();
            return 0;
        }
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) return static_cast<std::size_t>(put);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN) {
            error = LastError();
            return 0;
        }
        if (put == 0) {
            error = BrokenPipeError();
            return 0;
        }
        if (!_impl->waitReady(fd, POLLOUT, false, error)) return 0;
    }
}

std::optional<std::size_t> ControlPipe::bytesAvailable(ErrorCode& error) {
    const int fd = _impl->connectionFd();
    if (_impl->broken || fd < 0) {
        error = CancelledError();
        return std::nullopt;
    }
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) {
        error = LastError();
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

void ControlPipe::breakConnection() {
    _impl->broken = true;
    Signal(_impl->breakEvent);
    std::lock_guard lock(_impl->connectionMutex);
    if (_impl->connection.valid()) ::shutdown(_impl->connection.get(), SHUT_RDWR);
    // Before a client came, nobody may connect any more either.
    if (_impl->listener.valid()) ::unlink(_impl->path.c_str());
}

void ControlPipe::cancelReads() { Signal(_impl->readCancelEvent); }

}  // namespace quorix::vpn::os

#include "single_instance.h"

#include "command_line.h"
#include "user_cache_folder.h"

#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::host {
namespace {
Q_LOGGING_CATEGORY(lcInstance, "quorix.instance")

constexpr int kHandOverWaitMs = 2000;
// A peer that connects and then says nothing is not waited for forever.
constexpr int kPeerReadLimitMs = 5000;
// Hand-overs are rare and tiny; more at once than this are refused.
constexpr int kMaxOpenPeers = 8;

// A folder that this user owns, that is no link and that nobody else can
// enter: the lock and the socket in it cannot be replaced or reached by
// another user.
bool IsPrivateDirectory(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool IsPrivateSocket(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The peer runs as this user or as root; the folder's mode already keeps
// everyone else out, this holds even if it were changed under us.
bool IsTrustedPeer(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
        0) {
        return false;
    }
    return credentials.uid == ::geteuid() || credentials.uid == 0;
}

QString InstanceSocketName() { return QStringLiteral("quorix-vezuzi-vizidu-%1.socket").arg(::geteuid()); }

}  // namespace

std::optional<QString> PrivateInstanceDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateDirectory(runtime)) return runtime;

    // Without one, a folder of the user's own cache; only where even that
    // cannot be had, a name in the shared temporary folder.
    const auto cacheFolder =
        UserCacheSubfolder("quorix-vezuzi-vizidu", static_cast<std::size_t>(InstanceSocketName().size()));
    const QString fallback =
        !cacheFolder.empty()
            ? QFile::decodeName(cacheFolder.c_str())
            : QDir(QDir::tempPath()).filePath(QStringLiteral("quorix-vezuzi-vizidu-%1").arg(::geteuid()));
    if (::mkdir(QFile::encodeName(fallback).constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!IsPrivateDirectory(fallback)) {
        qCWarning(lcInstance).noquote() << "refusing the instance folder" << fallback
                                        << "- it is not a private folder of this user";
        return std::nullopt;
    }
    return fallback;
}

QString InstanceSocketPath(const QString& directory) { return QDir(directory).filePath(InstanceSocketName()); }

InstanceLock InstanceLock::acquire() {
    const auto directory = PrivateInstanceDirectory();
    if (!directory) return InstanceLock(-1, {});
    const QByteArray path = QFile::encodeName(QDir(*directory).filePath(QStringLiteral("quorix-vezuzi-vizidu.lock")));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceLock(-1, *directory);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return InstanceLock(-1, *directory);
    }
    return InstanceLock(fd, *directory);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : _fd(other._fd), _directory(std::move(other._directory)) {
    other._fd = -1;
}

InstanceLock::~InstanceLock() {
    if (_fd >= 0) ::close(_fd);
}

void HandOverLink(const InstanceLock& lock, const std::string& link) {
    if (lock.directory().isEmpty() || !IsVerifiedLink(link)) return;
    if (static_cast<qint64>(link.size()) > kMaxHandedOverLinkBytes) return;
    QLocalSocket socket;
    socket.connectToServer(InstanceSocketPath(lock.directory()));
    if (!socket.waitForConnected(kHandOverWaitMs)) return;
    socket.write(link.data(), static_cast<qint64>(link.size()));
    // The end of the connection marks the end of the link.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverWaitMs);
}

LinkHandOverServer::LinkHandOverServer(const InstanceLock& lock, std::function<void(std::string)> onLink,
                                       QObject* parent)
    : QObject(parent), _directory(lock.directory()), _onLink(std::move(onLink)) {
    connect(&_server, &QLocalServer::newConnection, this, &LinkHandOverServer::acceptPending);
}

bool LinkHandOverServer::listen() {
    if (_directory.isEmpty()) return false;
    const QString path = InstanceSocketPath(_directory);
    // We hold the lock, so a socket at this name was left by an instance
    // that ended without cleaning up.
    QLocalServer::removeServer(path);
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server.listen(path)) {
        qCWarning(lcInstance).noquote() << "cannot serve link hand-overs:" << _server.errorString();
        return false;
    }
    if (!IsPrivateSocket(path)) {
        qCWarning(lcInstance) << "the hand-over socket is not private; not serving it";
        _server.close();
        return false;
    }
    return true;
}

void LinkHandOverServer::acceptPending() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        if (_open >= kMaxOpenPeers || !IsTrustedPeer(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++_open;
        auto received = std::make_shared<QByteArray>();
        auto overflowed = std::make_shared<bool>(false);
        auto finished = std::make_shared<bool>(false);
        const QPointer<QLocalSocket> guarded(socket);
        const auto readSome = [socket, received, overflowed] {
            if (*overflowed) return;
            // Never more than the longest link plus one byte, to see it is too long.
            received->append(socket->read(kMaxHandedOverLinkBytes + 1 - received->size()));
            if (received->size() > kMaxHandedOverLinkBytes) {
                *overflowed = true;
                socket->abort();
            }
        };
        const auto finish = [this, socket, received, overflowed, finished, readSome] {
            if (*finished) return;
            *finished = true;
            readSome();
            --_open;
            socket->deleteLater();
            if (*overflowed) return;
            std::string link = received->toStdString();
            if (IsVerifiedLink(link) && _onLink) _onLink(std::move(link));
        };
        connect(socket, &QLocalSocket::readyRead, this, readSome);
        connect(socket, &QLocalSocket::disconnected, this, finish);
        QTimer::singleShot(kPeerReadLimitMs, this, [guarded, finished, this] {
            if (!guarded || *finished) return;
            // Too slow: whatever it sent so far is dropped.
            *finished = true;
            --_open;
            guarded->abort();
            guarded->deleteLater();
        });
        readSome();
        if (socket->state() == QLocalSocket::UnconnectedState) finish();
    }
}

}  // namespace quorix::host

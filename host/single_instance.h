// One UI instance per user on Linux, and the hand-over of a verified link
// from a second start to the running instance.
//
// The running instance holds an exclusive lock on a file in a folder only
// its user can use, for as long as it runs; the kernel drops the lock when
// the process ends in any way, so a crashed instance never blocks the next
// one. Next to the lock it serves a local socket (QLocalServer) through
// which a second start hands over its link; a socket left behind by a crash
// is removed by the next instance that takes the lock.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace quorix::host {

// The private folder for this user's lock and socket: $XDG_RUNTIME_DIR when
// it is a real folder of this user that nobody else may use, otherwise
// "quorix-vezuzi-vizidu" in the user's cache folder, or where there is none,
// "quorix-vezuzi-vizidu-<uid>" in the temporary folder; created with mode
// 0700 (an existing one must be ours, not a link, and 0700). Nothing when
// neither can be had: another user may have planted the folder.
std::optional<QString> PrivateInstanceDirectory();

// The socket's file inside that folder; its name carries the user id.
QString InstanceSocketPath(const QString& directory);

// The longest link a second start may hand over, in bytes.
inline constexpr qint64 kMaxHandedOverLinkBytes = 8 * 1024;

class InstanceLock {
public:
    // Tries to become the primary instance. Any failure (lock held by a
    // running instance, no private folder, no lock file) means secondary.
    static InstanceLock acquire();
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool isPrimary() const { return _fd >= 0; }
    // Empty when no private folder could be had.
    const QString& directory() const { return _directory; }

private:
    InstanceLock(int fd, QString directory) : _fd(fd), _directory(std::move(directory)) {}
    int _fd = -1;
    QString _directory;
};

// Second start: hands `link` to the running instance. The outcome is not
// reported: a running instance that cannot be reached within two seconds
// (still starting, hung) loses the link, and the caller exits all the same.
void HandOverLink(const InstanceLock& lock, const std::string& link);

// The primary instance's end of the hand-over. Accepts connections of its
// own user (or root) only, reads at most kMaxHandedOverLinkBytes from each,
// and passes on texts that are verified links.
class LinkHandOverServer : public QObject {
    Q_OBJECT
public:
    LinkHandOverServer(const InstanceLock& lock, std::function<void(std::string)> onLink,
                       QObject* parent = nullptr);
    // Starts serving; false when the socket could not be made private (a
    // second start then cannot reach this instance).
    bool listen();

private:
    void acceptPending();

    QString _directory;
    std::function<void(std::string)> _onLink;
    QLocalServer _server;
    int _open = 0;
};

}  // namespace quorix::host

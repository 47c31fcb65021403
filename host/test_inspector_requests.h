// Development builds only (QUORIX_TEST_INSPECTOR): the request loop the
// test inspectors of both systems share. The Linux inspector hands it local
// socket connections, the Windows one loopback TCP connections; each adds
// the commands about its own window and tray and the way input reaches the
// view, and this answers the rest: waits for an item, the screens' items by
// their objectName, their texts and properties, clicks, typing and keys.
//
// One JSON object per line in, one per line out, in order. Every reply has
// "ok"; a failed command adds "error" where there is something to say. A
// "wait" holds back the connection's later requests until it is answered.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QIODevice;
class QQuickWindow;

namespace quorix::host::inspector {

QJsonObject Failure(const QString& error);
QJsonObject Succeeded(QJsonObject reply);

// How input reaches the view on this system.
struct ViewInput {
    // A left click (with the pointer moved there first) at a point of the view.
    std::function<void(QQuickWindow& view, QPoint at)> click;
    // One key pressed and released; `text` is what it types, empty for the
    // key's own (none for keys that type nothing).
    std::function<void(QQuickWindow& view, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)> key;
};

// A command about the window itself: the reply, or nothing when the command
// is not the system's own.
using WindowCommands = std::function<std::optional<QJsonObject>(const QString& name, const QJsonObject& command)>;

class RequestLoop : public QObject {
public:
    struct Parts {
        // The Qt Quick view; null while it does not exist yet.
        std::function<QQuickWindow*()> view;
        ViewInput input;
        WindowCommands windowCommands;
        // When set, the first request of a connection must carry it as
        // "token", or the connection ends after one refusal.
        QByteArray token;
    };

    explicit RequestLoop(Parts parts, QObject* parent = nullptr);
    ~RequestLoop() override;

    // Serves a new connection (a QLocalSocket or a QTcpSocket) until it is
    // gone; its owner keeps it and deletes it once disconnected.
    void serve(QIODevice* connection);

private:
    struct Wait {
        QString name;
        std::optional<bool> visible;
        std::optional<bool> enabled;
        std::optional<QString> text;
        QDeadlineTimer deadline;
        // Where the item was at the last look; a match counts once the item
        // stays put (a page sliding in takes no clicks until it is there).
        QJsonObject lastSeen;
    };

    // Answers the connection's complete requests in order, up to a wait
    // that has to be answered later.
    void readRequests(QIODevice* connection);
    QJsonObject answer(const QJsonObject& command);
    QJsonObject answerAboutItems(const QString& name, const QJsonObject& command, QQuickWindow& view);
    // The reply once the wait is over, nothing while it goes on.
    std::optional<QJsonObject> settle(Wait& wait);
    void pollWaits();

    Parts _parts;
    QList<QPointer<QIODevice>> _connections;
    QHash<QIODevice*, Wait> _waits;
    QSet<QIODevice*> _reading;
    QSet<QIODevice*> _trusted;
    QTimer _waitPoll;
};

}  // namespace quorix::host::inspector

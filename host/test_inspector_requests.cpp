#include "test_inspector_requests.h"

#include "test_inspector_items.h"

#include <QAbstractSocket>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>

#include <algorithm>
#include <utility>

namespace quorix::host::inspector {
namespace {

// Requests are one JSON object per line; nothing legitimate is longer.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;
constexpr int kDefaultWaitMs = 5000;
constexpr int kLongestWaitMs = 10 * 60 * 1000;
constexpr int kWaitPollMs = 25;

// The two kinds of connection share QIODevice but not flushing and closing.
void Flush(QIODevice& connection) {
    if (auto* local = qobject_cast<QLocalSocket*>(&connection)) local->flush();
    if (auto* socket = qobject_cast<QAbstractSocket*>(&connection)) socket->flush();
}

void Close(QIODevice& connection) {
    if (auto* local = qobject_cast<QLocalSocket*>(&connection)) local->disconnectFromServer();
    if (auto* socket = qobject_cast<QAbstractSocket*>(&connection)) socket->disconnectFromHost();
}

void Abort(QIODevice& connection) {
    if (auto* local = qobject_cast<QLocalSocket*>(&connection)) local->abort();
    if (auto* socket = qobject_cast<QAbstractSocket*>(&connection)) socket->abort();
}

void Send(QIODevice& connection, const QJsonObject& reply) {
    connection.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    // Out before a command that ends the program ends the event loop.
    Flush(connection);
}

// Compares every byte whatever the first difference, so the answer's timing
// says nothing about how much of a guess was right.
bool SameToken(const QByteArray& given, const QByteArray& expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// Why a user could not touch the item, or nothing when they could.
std::optional<QString> Untouchable(const FoundItem& found, const QString& name) {
    if (!found) return QStringLiteral("no item named '%1'").arg(name);
    if (!found.visible) return QStringLiteral("'%1' is not visible").arg(name);
    if (!found.enabled) return QStringLiteral("'%1' is disabled").arg(name);
    return std::nullopt;
}

// "Return", "Escape", "Tab", "Shift+Tab", "Ctrl+A", ... as one key with its
// modifiers; the long names of a few keys stand beside Qt's short ones.
std::optional<QKeyCombination> ParseKey(QString name) {
    static const QHash<QString, QString> kLongNames{
        {QStringLiteral("Escape"), QStringLiteral("Esc")},      {QStringLiteral("Delete"), QStringLiteral("Del")},
        {QStringLiteral("Insert"), QStringLiteral("Ins")},      {QStringLiteral("PageUp"), QStringLiteral("PgUp")},
        {QStringLiteral("PageDown"), QStringLiteral("PgDown")},
    };
    const qsizetype plus = name.lastIndexOf(QLatin1Char('+'), name.size() - 2);
    const QString key = name.mid(plus + 1);
    name = name.left(plus + 1) + kLongNames.value(key, key);
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return std::nullopt;
    return sequence[0];
}

// One character as the keyboard sends it: the key (Qt names a printable key
// by its upper-case character) and the text it produces.
void TypeCharacter(const ViewInput& input, QQuickWindow& view, char32_t character) {
    if (character == U'\n') return input.key(view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    if (character == U'\t') return input.key(view, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    const auto key = static_cast<Qt::Key>(QChar::toUpper(character));
    const Qt::KeyboardModifiers modifiers = QChar::isUpper(character) ? Qt::ShiftModifier : Qt::NoModifier;
    input.key(view, key, modifiers, QString::fromUcs4(&character, 1));
}

// A page of a StackView that is still sliding in or out takes no input:
// the StackView eats every press while its transition runs, and under a
// slow renderer two looks may fall between the same two frames.
bool InPageTransition(const QQuickItem* item) {
    for (const QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
        if (up->inherits("QQuickStackView") && up->property("busy").toBool()) return true;
    }
    return false;
}

}  // namespace

QJsonObject Failure(const QString& error) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

QJsonObject Succeeded(QJsonObject reply) {
    reply.insert(QStringLiteral("ok"), true);
    return reply;
}

RequestLoop::RequestLoop(Parts parts, QObject* parent) : QObject(parent), _parts(std::move(parts)) {
    _waitPoll.setInterval(kWaitPollMs);
    connect(&_waitPoll, &QTimer::timeout, this, &RequestLoop::pollWaits);
}

RequestLoop::~RequestLoop() {
    // The connections belong to their server, which may outlive this loop
    // by a moment; their signals must not reach it then.
    for (const QPointer<QIODevice>& connection : std::as_const(_connections)) {
        if (connection) connection->disconnect(this);
    }
}

void RequestLoop::serve(QIODevice* connection) {
    _connections.removeAll(nullptr);
    _connections.append(connection);
    connect(connection, &QObject::destroyed, this, [this, connection] {
        _waits.remove(connection);
        _trusted.remove(connection);
        _reading.remove(connection);
    });
    connect(connection, &QIODevice::readyRead, this, [this, connection] { readRequests(connection); });
    readRequests(connection);
}

void RequestLoop::readRequests(QIODevice* connection) {
    // A click or a key processes events; requests arriving meanwhile are
    // this loop's, after the one it is answering.
    if (_reading.contains(connection)) return;
    _reading.insert(connection);
    while (!_waits.contains(connection) && connection->canReadLine()) {
        const QJsonObject command = QJsonDocument::fromJson(connection->readLine().trimmed()).object();
        if (!_parts.token.isEmpty() && !_trusted.contains(connection)) {
            // The first request proves the caller was given the token;
            // without it the connection ends unanswered otherwise.
            if (!SameToken(command.value(QStringLiteral("token")).toString().toUtf8(), _parts.token)) {
                Send(*connection, Failure(QStringLiteral("the first request must carry the inspector's token")));
                _reading.remove(connection);
                Close(*connection);
                return;
            }
            _trusted.insert(connection);
        }
        if (command.value(QStringLiteral("command")).toString() != QStringLiteral("wait")) {
            Send(*connection, answer(command));
            continue;
        }
        // Until the item is visible (or hidden or gone with "visible":
        // false), and enabled or disabled, and showing the text, as far as
        // asked; answered later from the event loop.
        Wait wait;
        wait.name = command.value(QStringLiteral("name")).toString();
        wait.deadline.setRemainingTime(
            std::clamp(command.value(QStringLiteral("timeoutMs")).toInt(kDefaultWaitMs), 0, kLongestWaitMs));
        const QJsonValue visible = command.value(QStringLiteral("visible"));
        const QJsonValue enabled = command.value(QStringLiteral("enabled"));
        const QJsonValue text = command.value(QStringLiteral("text"));
        if (visible.isBool()) wait.visible = visible.toBool();
        if (enabled.isBool()) wait.enabled = enabled.toBool();
        if (text.isString()) wait.text = text.toString();
        if (std::optional<QJsonObject> reply = settle(wait)) {
            Send(*connection, *reply);
        } else {
            _waits.insert(connection, std::move(wait));
            _waitPoll.start();
        }
    }
    _reading.remove(connection);
    // Only an unfinished line this long is no request; complete ones wait
    // their turn behind a wait.
    if (!connection->canReadLine() && connection->bytesAvailable() > kMaxRequestBytes) Abort(*connection);
}

std::optional<QJsonObject> RequestLoop::settle(Wait& wait) {
    QQuickWindow* view = _parts.view();
    const FoundItem item = view ? FindItem(*view, wait.name) : FoundItem{};
    const QJsonObject found = view ? Describe(item) : QJsonObject{{QStringLiteral("found"), false}};
    const bool visible = found.value(QStringLiteral("visible")).toBool();
    const bool visibleAsWanted = visible == wait.visible.value_or(true);
    const bool exists = found.value(QStringLiteral("found")).toBool();
    const bool enabledAsWanted =
        !wait.enabled || (exists && found.value(QStringLiteral("enabled")).toBool() == *wait.enabled);
    const bool textAsWanted = !wait.text || (exists && found.value(QStringLiteral("text")).toString() == *wait.text);
    // Still: as at the last look, and not in a page transition. The first
    // look cannot tell; the last one takes a match that is still moving
    // rather than none.
    const bool still =
        !visible || (found == wait.lastSeen && !InPageTransition(item.item)) || wait.deadline.hasExpired();
    wait.lastSeen = found;
    if (visibleAsWanted && enabledAsWanted && textAsWanted && still) return Succeeded(found);
    if (!wait.deadline.hasExpired()) return std::nullopt;
    QStringList wanted;
    wanted << (wait.visible.value_or(true) ? QStringLiteral("visible") : QStringLiteral("not visible"));
    if (wait.enabled) wanted << (*wait.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    if (wait.text) wanted << QStringLiteral("text '%1'").arg(*wait.text);
    QJsonObject reply = found;
    reply.insert(QStringLiteral("ok"), false);
    reply.insert(QStringLiteral("error"),
                 QStringLiteral("timed out waiting for '%1' (%2)").arg(wait.name, wanted.join(QStringLiteral(", "))));
    return reply;
}

void RequestLoop::pollWaits() {
    QList<QPointer<QIODevice>> settled;
    for (auto it = _waits.begin(); it != _waits.end(); ++it) {
        if (std::optional<QJsonObject> reply = settle(it.value())) {
            Send(*it.key(), *reply);
            settled.append(it.key());
        }
    }
    for (QIODevice* connection : settled) _waits.remove(connection);
    // The requests that came in behind the waits.
    for (const QPointer<QIODevice>& connection : settled) {
        if (connection) readRequests(connection);
    }
    if (_waits.isEmpty()) _waitPoll.stop();
}

QJsonObject RequestLoop::answer(const QJsonObject& command) {
    const QString name = command.value(QStringLiteral("command")).toString();
    if (std::optional<QJsonObject> reply = _parts.windowCommands(name, command)) return *reply;
    QQuickWindow* view = _parts.view();
    if (!view) return Failure(QStringLiteral("the view does not exist yet"));
    return answerAboutItems(name, command, *view);
}

QJsonObject RequestLoop::answerAboutItems(const QString& name, const QJsonObject& command, QQuickWindow& view) {
    const QString itemName = command.value(QStringLiteral("name")).toString();
    QJsonObject reply{{QStringLiteral("ok"), true}};
    if (name == QStringLiteral("screenshot")) {
        // The view as drawn now, written where the caller says.
        const QString path = command.value(QStringLiteral("path")).toString();
        reply.insert(QStringLiteral("ok"), !path.isEmpty() && view.grabWindow().save(path, "PNG"));
    } else if (name == QStringLiteral("texts")) {
        reply.insert(QStringLiteral("texts"), QJsonArray::fromStringList(ShownTexts(view)));
    } else if (name == QStringLiteral("find")) {
        return Succeeded(Describe(FindItem(view, itemName)));
    } else if (name == QStringLiteral("property")) {
        const FoundItem found = FindItem(view, itemName);
        if (!found) return Failure(QStringLiteral("no item named '%1'").arg(itemName));
        const QString property = command.value(QStringLiteral("property")).toString();
        const std::optional<QJsonValue> value = ReadProperty(*found.object, property);
        if (!value) return Failure(QStringLiteral("'%1' has no property '%2'").arg(itemName, property));
        reply.insert(QStringLiteral("value"), *value);
    } else if (name == QStringLiteral("click")) {
        // A left click at the item's centre, scrolled into view first.
        const FoundItem found = FindItem(view, itemName);
        if (std::optional<QString> why = Untouchable(found, itemName)) return Failure(*why);
        const QPoint at = BringIntoView(*found.item).toPoint();
        if (found.item->width() <= 0 || found.item->height() <= 0) {
            return Failure(QStringLiteral("'%1' has no size").arg(itemName));
        }
        if (!QRect(QPoint(), view.size()).contains(at)) {
            return Failure(
                QStringLiteral("'%1' is outside the window (centre at %2,%3)").arg(itemName).arg(at.x()).arg(at.y()));
        }
        _parts.input.click(view, at);
        reply.insert(QStringLiteral("x"), at.x());
        reply.insert(QStringLiteral("y"), at.y());
    } else if (name == QStringLiteral("type") && itemName.isEmpty()) {
        // Into whatever has the keyboard focus, as a keyboard-only user types.
        for (char32_t character : command.value(QStringLiteral("text")).toString().toUcs4()) {
            TypeCharacter(_parts.input, view, character);
        }
    } else if (name == QStringLiteral("type")) {
        // Focus, then one key after the other, as typed on a keyboard.
        const FoundItem found = FindItem(view, itemName);
        if (std::optional<QString> why = Untouchable(found, itemName)) return Failure(*why);
        found.item->forceActiveFocus(Qt::OtherFocusReason);
        if (!found.item->hasActiveFocus()) return Failure(QStringLiteral("'%1' takes no keyboard focus").arg(itemName));
        for (char32_t character : command.value(QStringLiteral("text")).toString().toUcs4()) {
            TypeCharacter(_parts.input, view, character);
        }
        reply = Succeeded(Describe(found));
    } else if (name == QStringLiteral("key")) {
        const QString key = command.value(QStringLiteral("key")).toString();
        const std::optional<QKeyCombination> combination = ParseKey(key);
        if (!combination) return Failure(QStringLiteral("unknown key '%1'").arg(key));
        _parts.input.key(view, combination->key(), combination->keyboardModifiers(), {});
    } else {
        return Failure(QStringLiteral("unknown command '%1'").arg(name));
    }
    return reply;
}

}  // namespace quorix::host::inspector

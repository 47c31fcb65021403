// Development builds only (QUORIX_TEST_INSPECTOR): the test inspector's
// view of the QML scene — items and popups found by their objectName, what
// a user sees of them, their properties as JSON, and the scrolling a user
// would do to reach one.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QObject;
class QQuickItem;
class QQuickWindow;

namespace quorix::host::inspector {

// One named thing in the scene: an item, or a popup (dialog, menu, drawer),
// which is no item itself but is drawn by one.
struct FoundItem {
    QPointer<QObject> object;   // carries the name and the properties
    QPointer<QQuickItem> item;  // what draws it; the object itself for an item
    bool visible = false;       // shown, in the window, not fully transparent
    bool enabled = false;

    explicit operator bool() const { return object && item; }
};

// Searches the whole scene of the window: every item under its content item
// (the overlay with the open popups among them) and the content of popups
// that are closed. Of several matches the topmost visible one wins, then the
// first hidden one.
FoundItem FindItem(QQuickWindow& window, const QString& name);

// {found, visible, enabled, text, x, y, width, height}; the position is the
// item's top-left corner in window coordinates. text is the "text" property
// (a popup's "title" when it has none); absent when neither exists.
QJsonObject Describe(const FoundItem& found);

// The property as JSON; "a.b" reads b of the object held in a. Empty when
// the object (or one on the way) has no such property.
std::optional<QJsonValue> ReadProperty(QObject& object, const QString& path);

// Every non-empty text drawn by the items a user can see now (text items,
// text fields as they show it: a password as its mask), once each, in
// drawing order (open popups last): what the window shows, as text.
QStringList ShownTexts(QQuickWindow& window);

// Scrolls every Flickable around the item, innermost first, so that its
// centre comes into view as a user would before touching it, and returns
// that centre in window coordinates.
QPointF BringIntoView(QQuickItem& item);

}  // namespace quorix::host::inspector

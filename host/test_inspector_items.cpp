#include "test_inspector_items.h"

#include <QHash>
#include <QJSValue>
#include <QJsonArray>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace quorix::host::inspector {
namespace {

// What a user can see of the item: shown, in a window, and not faded out
// entirely by it or by one of its parents.
bool Shown(const QQuickItem& item) {
    if (!item.window() || !item.isVisible()) return false;
    for (const QQuickItem* level = &item; level; level = level->parentItem()) {
        if (level->opacity() <= 0) return false;
    }
    return true;
}

QObject* AsObject(const QVariant& value) {
    if (!(value.metaType().flags() & QMetaType::PointerToQObject)) return nullptr;
    return value.value<QObject*>();
}

// Popups (Popup, Dialog, Menu, Drawer, ToolTip) are plain objects in the
// QML tree; the item drawing one holds its content and its background. It
// sits in the window's overlay while the popup is open and nowhere else.
QQuickItem* DrawingItem(const QObject& popup) {
    for (const char* part : {"contentItem", "background"}) {
        if (auto* item = qobject_cast<QQuickItem*>(AsObject(popup.property(part)))) {
            return item->parentItem() ? item->parentItem() : item;
        }
    }
    return nullptr;
}

bool HasProperty(const QObject& object, const QByteArray& name) {
    return object.metaObject()->indexOfProperty(name.constData()) >= 0 ||
           object.dynamicPropertyNames().contains(name);
}

QJsonValue ToJson(QVariant value) {
    if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
    if (value.metaType().flags() & QMetaType::PointerToQObject) {
        const QObject* object = AsObject(value);
        if (!object) return QJsonValue::Null;
        // QML types are classes of the engine's making: "AppButton_QMLTYPE_12".
        QString className = QString::fromLatin1(object->metaObject()->className());
        if (const qsizetype generated = className.indexOf(QLatin1String("_QML")); generated > 0) {
            className.truncate(generated);
        }
        return QJsonObject{{QStringLiteral("className"), className},
                           {QStringLiteral("objectName"), object->objectName()}};
    }
    switch (value.metaType().id()) {
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) array.append(ToJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) object.insert(it.key(), ToJson(it.value()));
        return object;
    }
    case QMetaType::QPoint:
    case QMetaType::QPointF: {
        const QPointF point = value.toPointF();
        return QJsonObject{{QStringLiteral("x"), point.x()}, {QStringLiteral("y"), point.y()}};
    }
    case QMetaType::QSize:
    case QMetaType::QSizeF: {
        const QSizeF size = value.toSizeF();
        return QJsonObject{{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
    }
    case QMetaType::QRect:
    case QMetaType::QRectF: {
        const QRectF rect = value.toRectF();
        return QJsonObject{{QStringLiteral("x"), rect.x()},
                           {QStringLiteral("y"), rect.y()},
                           {QStringLiteral("width"), rect.width()},
                           {QStringLiteral("height"), rect.height()}};
    }
    default:
        // Numbers, strings, lists of them; colours, URLs and enumerations
        // as their text.
        return QJsonValue::fromVariant(value);
    }
}

// One depth-first pass in drawing order: the open popups' items come last,
// from the overlay, as they are drawn over everything else.
class Search {
public:
    explicit Search(const QString& name) : _name(name) {}

    FoundItem run(QQuickItem* root) {
        walk(root);
        // Closed popups: their content is in no window, so hidden, but it exists.
        for (qsizetype i = 0; i < _detached.size(); ++i) walk(_detached[i]);
        return _topVisible ? _topVisible : _firstHidden;
    }

private:
    void consider(QObject& object, QQuickItem& item, bool visible, bool enabled) {
        FoundItem found{&object, &item, visible, enabled};
        if (visible) {
            _topVisible = found;
        } else if (!_firstHidden) {
            _firstHidden = found;
        }
    }

    void considerPopup(QObject& popup, QQuickItem& drawing) {
        consider(popup, drawing, popup.property("visible").toBool() && Shown(drawing),
                 popup.property("enabled").toBool() && drawing.isEnabled());
    }

    void walk(QQuickItem* item) {
        if (!item || _seen.contains(item)) return;
        _seen.insert(item);
        if (QObject* popup = _popupDrawnBy.value(item)) {
            if (popup->objectName() == _name) considerPopup(*popup, *item);
        }
        if (item->objectName() == _name) consider(*item, *item, Shown(*item), item->isEnabled());
        for (QObject* child : item->children()) {
            if (qobject_cast<QQuickItem*>(child) || !child->inherits("QQuickPopup")) continue;
            QQuickItem* drawing = DrawingItem(*child);
            if (!drawing) continue;
            if (_seen.contains(drawing)) {
                // Its item came first in the walk; judge the popup now.
                if (child->objectName() == _name) considerPopup(*child, *drawing);
            } else {
                _popupDrawnBy.insert(drawing, child);
                _detached.append(drawing);
            }
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    }

    const QString& _name;
    QSet<const QQuickItem*> _seen;
    QHash<const QQuickItem*, QObject*> _popupDrawnBy;
    QList<QQuickItem*> _detached;
    FoundItem _topVisible;
    FoundItem _firstHidden;
};

void ScrollAxis(QQuickItem& flickable, qreal centre, qreal extent, const char* position, const char* contentExtent,
                const char* origin) {
    if (centre >= 0 && centre < extent) return;
    const qreal first = flickable.property(origin).toReal();
    const qreal last = first + std::max<qreal>(0, flickable.property(contentExtent).toReal() - extent);
    const qreal wanted = flickable.property(position).toReal() + centre - extent / 2;
    flickable.setProperty(position, std::clamp(wanted, first, last));
}

}  // namespace

FoundItem FindItem(QQuickWindow& window, const QString& name) {
    if (name.isEmpty()) return {};
    return Search(name).run(window.contentItem());
}

QStringList ShownTexts(QQuickWindow& window) {
    QStringList texts;
    // Open popups are drawn by items in the overlay, which is under the
    // content item's window, so one walk from the root item sees them all.
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item || !Shown(*item)) return;
        // Only the items that draw text: a control's own "text" is often an
        // alias of a field drawn inside it, and a password field's "text" is
        // what was typed, while a user sees its displayText, the mask.
        const char* shownProperty = item->inherits("QQuickTextInput")                                   ? "displayText"
                                    : item->inherits("QQuickText") || item->inherits("QQuickTextEdit") ? "text"
                                                                                                        : nullptr;
        if (shownProperty) {
            const QString text = item->property(shownProperty).toString();
            if (!text.isEmpty()) texts << text;
        }
        for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(window.contentItem());
    // A control and the label drawing it carry the same text.
    texts.removeDuplicates();
    return texts;
}

QJsonObject Describe(const FoundItem& found) {
    if (!found) return {{QStringLiteral("found"), false}, {QStringLiteral("visible"), false}};
    const QPointF topLeft = found.item->mapToScene(QPointF(0, 0));
    QJsonObject description{
        {QStringLiteral("found"), true},
        {QStringLiteral("visible"), found.visible},
        {QStringLiteral("enabled"), found.enabled},
        {QStringLiteral("x"), topLeft.x()},
        {QStringLiteral("y"), topLeft.y()},
        {QStringLiteral("width"), found.item->width()},
        {QStringLiteral("height"), found.item->height()},
    };
    for (const char* property : {"text", "title"}) {
        if (HasProperty(*found.object, property)) {
            description.insert(QStringLiteral("text"), found.object->property(property).toString());
            break;
        }
    }
    return description;
}

std::optional<QJsonValue> ReadProperty(QObject& object, const QString& path) {
    QObject* current = &object;
    QVariant value;
    const QStringList names = path.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = names[i].toUtf8();
        if (!current || name.isEmpty() || !HasProperty(*current, name)) return std::nullopt;
        value = current->property(name.constData());
        if (i + 1 < names.size()) current = AsObject(value);
    }
    return ToJson(value);
}

QPointF BringIntoView(QQuickItem& item) {
    const QPointF centre(item.width() / 2, item.height() / 2);
    for (QQuickItem* ancestor = item.parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (!ancestor->inherits("QQuickFlickable")) continue;
        const QPointF inFlickable = ancestor->mapFromItem(&item, centre);
        ScrollAxis(*ancestor, inFlickable.y(), ancestor->height(), "contentY", "contentHeight", "originY");
        ScrollAxis(*ancestor, inFlickable.x(), ancestor->width(), "contentX", "contentWidth", "originX");
    }
    return item.mapToScene(centre);
}

}  // namespace quorix::host::inspector

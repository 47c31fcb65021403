// The test inspector's view of a QML scene: which of several same-named
// items a script gets, what counts as visible and enabled, popups open and
// closed, properties as JSON, and scrolling an item into view.
#include "host/test_inspector_items.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

using namespace quorix::host::inspector;

namespace {

// Pairs of same-named items: the hidden one first, so a search that takes
// the first match gets it wrong; the popup's copy is drawn over the page's.
constexpr char kScene[] = R"(
import QtQuick
import QtQuick.Controls.Basic
Item {
    width: 400; height: 300
    Item {
        visible: false
        Button { objectName: "twice"; text: "hidden one" }
    }
    Button { objectName: "twice"; text: "shown one" }
    Item {
        opacity: 0
        Rectangle { objectName: "faded"; width: 10; height: 10 }
    }
    Item {
        enabled: false
        Button { objectName: "inert"; text: "inert" }
    }
    Button { objectName: "under-popup"; text: "page" }
    Popup {
        objectName: "closed-popup"
        Label { objectName: "in-closed-popup"; text: "inside" }
    }
    Dialog {
        objectName: "open-dialog"
        title: "Dialog title"
        visible: true
        Button { objectName: "under-popup"; text: "dialog" }
    }
}
)";

// One property for each kind of value the reader must turn into JSON. "inner" adds a property of
// its own, so the engine gives it a generated type, while "plain" stays a bare QQuickItem; both
// are expected to report the same class name. "nothing" exists but holds null, which must stay
// distinct from a property that does not exist.
constexpr char kProperties[] = R"(
import QtQuick
Item {
    objectName: "holder"
    property bool flag: true
    property int count: 7
    property string label: "Привет"
    property color tint: "#ff0000"
    property var list: [1, "two", { three: 3 }]
    property Item inner: Item { objectName: "inner-item"; property string label: "deep" }
    property Item plain: Item { objectName: "plain-item" }
    property Item nothing: null
    property point spot: Qt.point(3, 4)
}
)";

// The view shows 100 of 1000 units of content, so contentY can only run from 0 to 900. The three
// rectangles lie at the top, well inside and at the very end, so that one needs no scrolling, one
// can be centred and one runs into the limit.
constexpr char kScrolling[] = R"(
import QtQuick
Flickable {
    objectName: "flick"
    width: 200; height: 100
    contentWidth: 200; contentHeight: 1000
    Rectangle { objectName: "middle"; y: 600; width: 200; height: 40 }
    Rectangle { objectName: "last"; y: 980; width: 200; height: 20 }
    Rectangle { objectName: "first"; y: 0; width: 200; height: 20 }
}
)";

// Shows a piece of inline QML in a window of its own. The view supplies the engine and the window,
// while the root item is owned here through the unique_ptr.
class Scene {
public:
    // A failed QTRY_VERIFY only returns from this constructor, and QML that does not compile
    // leaves the root null after a warning. Either way the object still comes into being, so each
    // test checks root() before going on.
    explicit Scene(const char* qml) {
        _view.resize(400, 300);
        QQmlComponent component(_view.engine());
        // No file is read: the URL only names the inline text in error messages and serves as the
        // base for relative addresses.
        component.setData(qml, QUrl::fromLocalFile(QStringLiteral("/scene.qml")));
        QTRY_VERIFY(!component.isLoading());
        _root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!_root) qWarning().noquote() << component.status() << component.errorString();
        // This sets the visual parent only, which puts the item on screen. Ownership does not move
        // to the view.
        if (_root) _root->setParentItem(_view.contentItem());
        _view.show();
    }
    // The item goes while the view, and with it the engine that created the item, is still alive.
    ~Scene() { _root.reset(); }

    QQuickView& view() { return _view; }
    QQuickItem* root() { return _root.get(); }
    // Searches afresh on each call, so polling it with QTRY_VERIFY sees popups open and close. A
    // result kept from earlier describes the scene as it was then.
    FoundItem find(const char* name) { return FindItem(_view, QString::fromLatin1(name)); }

private:
    QQuickView _view;
    std::unique_ptr<QQuickItem> _root;
};

}  // namespace

class TestInspectorItemsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void describesWhatAUserSees_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");

        QTest::newRow("the shown one of two") << "twice" << true << true << true << "shown one";
        // The rectangle's own opacity is 1 and its own visible flag is true; only the parent's
        // opacity of 0 hides it. The expected false therefore depends on looking at the ancestors
        // too.
        QTest::newRow("inside a transparent parent") << "faded" << true << false << true << QString();
        QTest::newRow("inside a disabled parent") << "inert" << true << true << false << "inert";
        // Being hidden does not make something absent or disabled: a closed popup is still found
        // and still counts as enabled.
        QTest::newRow("a closed popup") << "closed-popup" << true << false << true << QString();
        QTest::newRow("content of a closed popup") << "in-closed-popup" << true << false << true << "inside";
        QTest::newRow("an open dialog, by its title") << "open-dialog" << true << true << true << "Dialog title";
        // Both buttons of this name are visible, so visibility alone cannot decide between them;
        // the one drawn on top has to win.
        QTest::newRow("the open dialog's copy over the page's") << "under-popup" << true << true << true << "dialog";
        QTest::newRow("nothing of the name") << "absent" << false << false << false << QString();
    }

    void describesWhatAUserSees() {
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        QFETCH(QString, text);

        Scene scene(kScene);
        QVERIFY(scene.root());
        QVERIFY(QTest::qWaitForWindowExposed(&scene.view()));
        // The dialog is open once its item sits in the overlay.
        QTRY_VERIFY(scene.find("open-dialog").visible);

        const QJsonObject description = Describe(FindItem(scene.view(), name));
        QCOMPARE(description.value(QStringLiteral("found")).toBool(), found);
        QCOMPARE(description.value(QStringLiteral("visible")).toBool(), visible);
        // For an absent name the remaining columns are only fillers, so nothing further is
        // compared.
        if (!found) return;
        QCOMPARE(description.value(QStringLiteral("enabled")).toBool(), enabled);
        QCOMPARE(description.value(QStringLiteral("text")).toString(), text);
        // Only the presence of the geometry is checked, as the actual numbers depend on the style
        // and its fonts.
        QVERIFY(description.contains(QStringLiteral("x")) && description.contains(QStringLiteral("height")));
    }

    void hidesAClosedDialogAndItsContent() {
        Scene scene(kScene);
        QVERIFY(scene.root());
        QVERIFY(QTest::qWaitForWindowExposed(&scene.view()));
        QTRY_VERIFY(scene.find("open-dialog").visible);
        // A Dialog is a QObject but not a QQuickItem, so it is reached through "object", and
        // close() is called by name without needing its C++ type.
        QObject* dialog = scene.find("open-dialog").object;
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY(!scene.find("open-dialog").visible);
        // Now the page's button is the only one a user can see.
        QCOMPARE(scene.find("under-popup").object->property("text").toString(), QStringLiteral("page"));
    }

    // Each button is expected exactly once, although both the control and the label inside it
    // carry the text. The page's "under-popup" button stays in the list, since lying beneath a
    // dialog does not hide it.
    void listsTheTextsAUserSees() {
        Scene scene(kScene);
        QVERIFY(scene.root());
        QVERIFY(QTest::qWaitForWindowExposed(&scene.view()));
        QTRY_VERIFY(scene.find("open-dialog").visible);
        const QStringList texts = ShownTexts(scene.view());
        // Hidden, transparent and closed-popup texts are not on screen; the
        // open dialog's content is, after the page.
        QCOMPARE(texts, (QStringList{QStringLiteral("shown one"), QStringLiteral("inert"), QStringLiteral("page"),
                                     QStringLiteral("Dialog title"), QStringLiteral("dialog")}));
    }

    // The root's alias exposes the clear text, so a listing that took every "text" property would
    // return a second entry with the password in it. The mask has one character for each one
    // typed: "hunter2" gives 7.
    void listsAPasswordFieldAsItsMask() {
        Scene scene(R"(
import QtQuick
import QtQuick.Controls.Basic
Item {
    // A control whose own "text" is the field's: not drawn itself.
    property alias text: field.text
    TextField { id: field; objectName: "secret"; echoMode: TextInput.Password; text: "hunter2" }
}
)");
        QVERIFY(scene.root());
        QVERIFY(QTest::qWaitForWindowExposed(&scene.view()));
        const QStringList texts = ShownTexts(scene.view());
        QCOMPARE(texts.size(), 1);
        QVERIFY(!texts.first().contains(QStringLiteral("hunter2")));
        QCOMPARE(texts.first().size(), 7);
    }

    void readsPropertiesAsJson_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("expected");

        QTest::newRow("bool") << "flag" << QJsonValue(true);
        QTest::newRow("int") << "count" << QJsonValue(7);
        QTest::newRow("string") << "label" << QJsonValue(QStringLiteral("Привет"));
        QTest::newRow("colour") << "tint" << QJsonValue(QStringLiteral("#ff0000"));
        QTest::newRow("JavaScript array")
            << "list" << QJsonValue(QJsonArray{1, QStringLiteral("two"), QJsonObject{{QStringLiteral("three"), 3}}});
        QTest::newRow("object of a QML type")
            << "inner" << QJsonValue(QJsonObject{{QStringLiteral("className"), QStringLiteral("QQuickItem")},
                                                  {QStringLiteral("objectName"), QStringLiteral("inner-item")}});
        QTest::newRow("object of a C++ type")
            << "plain" << QJsonValue(QJsonObject{{QStringLiteral("className"), QStringLiteral("QQuickItem")},
                                                  {QStringLiteral("objectName"), QStringLiteral("plain-item")}});
        QTest::newRow("through an object") << "inner.label" << QJsonValue(QStringLiteral("deep"));
        QTest::newRow("null object") << "nothing" << QJsonValue(QJsonValue::Null);
        QTest::newRow("point") << "spot" << QJsonValue(QJsonObject{{QStringLiteral("x"), 3}, {QStringLiteral("y"), 4}});
    }

    void readsPropertiesAsJson() {
        QFETCH(QString, path);
        QFETCH(QJsonValue, expected);
        Scene scene(kProperties);
        QVERIFY(scene.root());
        // The optional tells a missing property from a null one: "nothing" yields a value that is
        // JSON null, while an unknown name yields no value at all.
        const std::optional<QJsonValue> value = ReadProperty(*scene.root(), path);
        QVERIFY(value);
        QCOMPARE(*value, expected);
    }

    void refusesPropertiesThatDoNotExist_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown") << "nope";
        QTest::newRow("unknown behind an object") << "inner.nope";
        // "nothing" can be read by itself, but a path cannot continue through it.
        QTest::newRow("behind a null object") << "nothing.label";
        QTest::newRow("behind a value") << "count.label";
        QTest::newRow("empty") << "";
        // The part after the dot is an empty name, which must not fall back to "inner" itself.
        QTest::newRow("trailing dot") << "inner.";
    }

    void refusesPropertiesThatDoNotExist() {
        QFETCH(QString, path);
        Scene scene(kProperties);
        QVERIFY(scene.root());
        QVERIFY(!ReadProperty(*scene.root(), path));
    }

    void scrollsAnItemIntoView_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("contentY");

        QTest::newRow("already in view: no scrolling") << "first" << 0.0;
        // The item's centre is at 600 + 20 = 620; putting it in the middle of a view 100 high
        // gives 620 - 50 = 570.
        QTest::newRow("below: its centre to the middle") << "middle" << 570.0;
        // Centring would need 990 - 50 = 940, past the limit of 1000 - 100 = 900, so the item's
        // centre ends up at 90 in the view instead of 50.
        QTest::newRow("at the very end: as far as the content goes") << "last" << 900.0;
    }

    void scrollsAnItemIntoView() {
        QFETCH(QString, name);
        QFETCH(qreal, contentY);
        Scene scene(kScrolling);
        QVERIFY(scene.root());
        QVERIFY(QTest::qWaitForWindowExposed(&scene.view()));

        const FoundItem found = FindItem(scene.view(), name);
        QVERIFY(found);
        const QPointF centre = BringIntoView(*found.item);
        QCOMPARE(scene.root()->property("contentY").toReal(), contentY);
        // The returned point must be in scene coordinates and taken after scrolling: mapping the
        // item again now has to give the same place.
        QCOMPARE(centre, found.item->mapToScene(QPointF(found.item->width() / 2, found.item->height() / 2)));
        // The Flickable sits at the scene's origin, so its visible part is y from 0 to 100. The
        // three rows put the centre at 10, 50 and 90.
        QVERIFY(centre.y() >= 0 && centre.y() < 100);
    }
};

// QQuickView needs a GUI application object, so the guiless variant of this macro would not do
// here.
QTEST_MAIN(TestInspectorItemsTest)
#include "test_inspector_items_test.moc"

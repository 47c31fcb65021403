// The real QML screens in a window (offscreen), mounted on the root over the
// real controllers (RootRig). Tests find controls by their keys (objectName),
// click and type through QTest on the window, and read what is shown.
#pragma once

#include "root_rig.h"

#include <QCoroQml>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

void qml_register_types_Quorix_App();

namespace quorix::testing {

// Once per test program, before the first view.
inline void registerScreenTypes() {
    static const bool registered = [] {
        qml_register_types_Quorix_App();
        QCoro::Qml::registerTypes();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        return true;
    }();
    (void)registered;
}

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class ScreenRig {
public:
    explicit ScreenRig(bool autoConnect = false) : root(autoConnect) { registerScreenTypes(); }

    // Screens start work and do not wait for it; let it finish before the
    // controllers go (an abandoned request would leave its coroutine
    // suspended for good) and before the engine goes (a screen's .then()
    // callback needs it when the work ends).
    ~ScreenRig() {
        if (root.app) waitFor([&] { return isQuiet(); }, 15000);
        view.reset();
    }

    bool isQuiet() {
        const SessionController& s = **root.session;
        const bool sessionQuiet = !s.isBusy() && !s.isLoadingProfiles() && !s.isMutatingDevice() &&
                                  !s.isLoadingPayments() && !s.isCreatingPayment() && !s.isLoadingSessions() &&
                                  !s.isMutatingSessions() && !s.isLoadingCurrentVpnDevice() &&
                                  !s.isBindingCurrentVpnDevice() && !s.isActivatingTrial();
        AppUpdateController& updates = *root.app->appUpdate();
        return sessionQuiet && !updates.isChecking() && !updates.isInstalling() &&
               !root.app->embeddedVpn()->isMeasuringPings();
    }

    // Mounts the root and shows the window; the session is initialised as
    // the program does it, right after the first frame.
    void show(int width = 1100, int height = 760) {
        if (!root.app) root.mount();
        view = std::make_unique<QQuickView>();
        // Where the application's QML module lives, as the program's engine has it.
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.app.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(width, height);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quorix/App/Main.qml")));
        if (view->status() != QQuickView::Ready) {
            for (const auto& error : view->errors()) qWarning() << error.toString();
            QFAIL("the root screen did not load");
        }
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    bool initialize() {
        awaitTask((*root.session)->initialize());
        return (*root.session)->isInitialized();
    }

    void resize(int width, int height) {
        view->resize(width, height);
        QCoreApplication::processEvents();
    }

    // The visible item with this key, else any item with it; null when none.
    QQuickItem* find(const QString& name) const {
        QQuickItem* hidden = nullptr;
        QQuickItem* shown = search(view->contentItem(), name, hidden);
        return shown ? shown : hidden;
    }
    bool isShown(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    bool waitShown(const QString& name, int timeoutMs = 15000) const {
        return waitFor([&] { return isShown(name); }, timeoutMs);
    }
    bool waitGone(const QString& name, int timeoutMs = 15000) const {
        return waitFor([&] { return !isShown(name); }, timeoutMs);
    }
    QString text(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    bool isEnabled(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isEnabled();
    }
    QVariant property(const QString& name, const char* property) const {
        QQuickItem* item = find(name);
        return item ? item->property(property) : QVariant();
    }

    // A real click at the item's centre; fails the test when it cannot be clicked.
    bool click(const QString& name) {
        // A page on its way in or out takes no input.
        waitFor([&] { return !anyTransitionRunning(view->contentItem()); }, 3000);
        // Once a frame is drawn, whatever appeared or went since (an error
        // card, a progress bar) has moved the controls to where the user sees them.
        QSignalSpy frames(view.get(), &QQuickWindow::frameSwapped);
        view->update();
        frames.wait(5000);
        QQuickItem* item = find(name);
        if (!item || !item->isVisible() || !item->isEnabled()) return false;
        scrollIntoView(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }
    // Focuses the field and types into it key by key.
    bool type(const QString& name, const QString& text) {
        QQuickItem* item = find(name);
        if (!item || !item->isVisible()) return false;
        item->forceActiveFocus();
        typeText(text);
        return true;
    }
    // Replaces the field's text as a user would: select all, then type.
    bool replaceText(const QString& name, const QString& text) {
        QQuickItem* item = find(name);
        if (!item || !item->isVisible()) return false;
        item->forceActiveFocus();
        QMetaObject::invokeMethod(item, "selectAll");
        if (text.isEmpty()) {
            QTest::keyClick(view.get(), Qt::Key_Backspace);
        } else {
            typeText(text);
        }
        return true;
    }
    void key(Qt::Key key) { QTest::keyClick(view.get(), key); }
    // Key by key, each with its text, as a keyboard sends it.
    void typeText(const QString& text) {
        for (const QChar character : text) {
            const QString one(character);
            QTest::sendKeyEvent(QTest::Press, view.get(), Qt::Key_unknown, one, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, view.get(), Qt::Key_unknown, one, Qt::NoModifier);
        }
    }

    // An item made from QML text in the window's engine (for building blocks).
    std::unique_ptr<QObject> create(const QByteArray& qml) {
        QQmlComponent component(view->engine());
        component.setData(qml, QUrl());
        std::unique_ptr<QObject> object(component.create());
        if (!object) qWarning() << component.errorString();
        return object;
    }

    SessionController& session() { return **root.session; }

    RootRig root;
    std::unique_ptr<QQuickView> view;

private:
    // As a user scrolls to a control below the fold before clicking it.
    static void scrollIntoView(QQuickItem* item) {
        for (QQuickItem* parent = item->parentItem(); parent; parent = parent->parentItem()) {
            if (!parent->inherits("QQuickFlickable")) continue;
            QQuickItem* content = parent->property("contentItem").value<QQuickItem*>();
            if (!content) continue;
            const QPointF top = item->mapToItem(content, QPointF(0, 0));
            const qreal viewHeight = parent->height();
            const qreal contentY = parent->property("contentY").toReal();
            if (top.y() >= contentY && top.y() + item->height() <= contentY + viewHeight) continue;
            const qreal maxY = std::max<qreal>(0, parent->property("contentHeight").toReal() - viewHeight);
            const qreal wanted = std::clamp<qreal>(top.y() - (viewHeight - item->height()) / 2, 0, maxY);
            parent->setProperty("contentY", wanted);
            QCoreApplication::processEvents();
        }
    }

    static bool anyTransitionRunning(QQuickItem* item) {
        if (!item) return false;
        if (item->inherits("QQuickStackView") && item->property("busy").toBool()) return true;
        for (QQuickItem* child : item->childItems()) {
            if (anyTransitionRunning(child)) return true;
        }
        return false;
    }

    static QQuickItem* search(QQuickItem* item, const QString& name, QQuickItem*& hidden) {
        if (!item) return nullptr;
        if (item->objectName() == name) {
            if (item->isVisible()) return item;
            if (!hidden) hidden = item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = search(child, name, hidden)) return found;
        }
        return nullptr;
    }
};

}  // namespace quorix::testing

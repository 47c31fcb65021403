#include "main_window.h"

#include "desktop_notifications.h"
#include "launch_at_startup.h"
#include "plugins/secure_storage_plugin.h"
#include "plugins/url_launcher_plugin.h"
#include "system_events.h"
#include "window_theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QtMath>

namespace quorix::host {
namespace {
Q_LOGGING_CATEGORY(lcWindow, "quorix.window")

// The window may not shrink below this, in physical pixels.
constexpr QSize kMinimumPhysicalSize(400, 640);
}  // namespace

MainWindow::MainWindow(toolkit::StartData startData, std::string initialLink, vpn::WindowsVpnManagerOptions vpnOptions,
                       bool startHidden)
    : _startData(std::move(startData)),
      _initialLink(std::move(initialLink)),
      _vpnOptions(std::move(vpnOptions)),
      _startHidden(startHidden) {}

MainWindow::~MainWindow() {
    removeTrayIcon();
    _tray.reset();
    _systemEvents.reset();
    _desktop.reset();
    _notifications.reset();
    // The session ends before the engine and its messenger go away; the
    // links are dropped after it, the view last.
    destroyVpnService();
    _appLinks.reset();
    if (_engine) _engine->view().removeEventFilter(this);
    _engine.reset();
}

WindowsVpnState MainWindow::vpnState() const {
    return _vpnManager ? _vpnManager->GetState() : WindowsVpnState::disconnected;
}

void MainWindow::createVpnService() {
    // The manager reports from its worker thread; the state is read and sent
    // on the UI thread when the queued call runs. Calls still queued when
    // this window is destroyed are dropped by Qt.
    _vpnManager = std::make_unique<vpn::WindowsVpnManager>(
        [this](WindowsVpnState) {
            QMetaObject::invokeMethod(this, [this] { onVpnStateChanged(); }, Qt::QueuedConnection);
        },
        _vpnOptions);
    _vpnChannel = std::make_unique<vpn::EmbeddedVpnChannel>(_engine->hostMessenger(), *_vpnManager);
}

void MainWindow::destroyVpnService() {
    if (_vpnManager) _vpnManager->Disconnect();
    _vpnChannel.reset();
    // Ends the session and waits for its worker.
    _vpnManager.reset();
}

void MainWindow::onVpnStateChanged() {
    if (!_vpnChannel) return;
    _vpnChannel->onStateChanged();
    const WindowsVpnState state = _vpnManager->GetState();
    const bool leftConnected = _lastVpnState == WindowsVpnState::connected && state != WindowsVpnState::connected;
    _lastVpnState = state;
    updateTrayToolTip();
    // The user sees a window when the VPN drops, unless the application is
    // bringing it back (and tells them so in a notification).
    if (_closedToBackground && leftConnected && !_keepInBackground) restore();
}

void MainWindow::createDesktopServices() {
    _desktop = std::make_unique<DesktopChannel>(_engine->hostMessenger(), static_cast<DesktopShell&>(*this));
    _notifications = std::make_unique<DesktopNotifications>([this](const QString& title, const QString& body) {
        // Without a notification service, the tray icon's own message.
        if (!_trayIconShown || !_tray) return false;
        _tray->icon().showMessage(title, body, QSystemTrayIcon::Information);
        return true;
    });
}

void MainWindow::watchSystemEvents() {
    if (_systemEvents) return;
    _systemEvents = std::make_unique<SystemEvents>();
    connect(_systemEvents.get(), &SystemEvents::resumed, this, [this] {
        if (_desktop) _desktop->sendEvent(kResumedEvent);
    });
    connect(_systemEvents.get(), &SystemEvents::networkChanged, this, [this] {
        if (_desktop) _desktop->sendEvent(kNetworkChangedEvent);
    });
}

bool MainWindow::launchAtStartup() {
    return LaunchAtStartup(QCoreApplication::applicationFilePath().toStdString()).isEnabled();
}

bool MainWindow::setLaunchAtStartup(bool enabled) {
    const bool done = LaunchAtStartup(QCoreApplication::applicationFilePath().toStdString()).setEnabled(enabled);
    qCInfo(lcWindow) << "start with the session" << (enabled ? "on" : "off") << (done ? "done" : "failed");
    return done;
}

bool MainWindow::showNotification(const std::string& title, const std::string& body) {
    if (!_engine || !_notifications) return false;
    // A window in front of the user says it all already.
    const QQuickView& view = _engine->view();
    if (view.isVisible() && view.isActive() && view.windowState() != Qt::WindowMinimized) return false;
    return _notifications->show(QString::fromStdString(title), QString::fromStdString(body));
}

void MainWindow::setKeepInBackground(bool keep) {
    _keepInBackground = keep;
    updateTrayToolTip();
    // Given up: a window out of sight comes back while the VPN is down.
    if (!keep && _closedToBackground && vpnState() != WindowsVpnState::connected) restore();
}

void MainWindow::updateTrayToolTip() {
    if (!_tray) return;
    const char* text = kTrayToolTipDisconnected;
    if (vpnState() == WindowsVpnState::connected) {
        text = kTrayToolTip;
    } else if (_keepInBackground) {
        text = kTrayToolTipReconnecting;
    }
    _tray->icon().setToolTip(QString::fromUtf8(text));
}

bool MainWindow::create(const QString& title, QPoint origin, QSize size) {
    QString error;
    _engine = toolkit::Engine::create(_startData, &error);
    if (!_engine) {
        qCCritical(lcWindow).noquote() << error;
        return false;
    }

    SecureStoragePlugin::registerWith(_engine->registrar());
    UrlLauncherPlugin::registerWith(_engine->registrar());
    _appLinks = std::make_unique<AppLinkChannel>(_engine->hostMessenger(), std::move(_initialLink));
    createDesktopServices();
    createVpnService();

    QQuickView& view = _engine->view();
    view.setTitle(title);
    // Qt positions and sizes in logical pixels and scales by the screen's
    // device pixel ratio itself.
    view.setGeometry(QRect(origin, size));
    const qreal ratio = view.screen() ? view.screen()->devicePixelRatio() : 1.0;
    view.setMinimumSize(QSize(qCeil(kMinimumPhysicalSize.width() / ratio),
                              qCeil(kMinimumPhysicalSize.height() / ratio)));
    // The page background of the theme, so nothing lighter ever flashes.
    view.setColor(QColor(0xFF0D111B));
    // Closing is decided here (to the tray, or quit), and the palette tells
    // when the desktop's colour scheme changes.
    view.installEventFilter(this);
    qGuiApp->installEventFilter(this);
    connect(&view, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        // Where closing only minimised the window, the user may bring it
        // back by hand; then a later VPN drop has nothing to restore.
        if (state != Qt::WindowMinimized && !_trayIconShown && _engine->view().isVisible()) {
            _closedToBackground = false;
        }
    });

    if (!_engine->run(&error)) {
        qCCritical(lcWindow).noquote() << error;
        destroyVpnService();
        _systemEvents.reset();
        _desktop.reset();
        _appLinks.reset();
        _engine.reset();
        return false;
    }

    // A window has to be mapped before Qt draws into it. Map it fully
    // transparent and make it opaque once the first frame is there, so the
    // user never sees an empty window.
    _engine->setNextFrameCallback([this] {
        QQuickView& shown = _engine->view();
        shown.setOpacity(1.0);
        shown.requestActivate();
        qCInfo(lcWindow) << "first frame shown";
        // The system bus and the routing socket are not what the first
        // frame needs.
        watchSystemEvents();
        Q_EMIT firstFrameShown();
    });
    ApplyWindowTheme(view);
    // Started with the session: out of sight from the start, where the
    // user can call it from.
    if (_startHidden && startInBackground()) {
        // Out of sight, no frame comes until the window is asked for.
        watchSystemEvents();
        return true;
    }
    view.setOpacity(0.0);
    view.show();
    return true;
}

bool MainWindow::startInBackground() {
    QQuickView& view = _engine->view();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        _trayIconShown = trayIconCreated().show();
        if (_trayIconShown) {
            updateTrayToolTip();
            _closedToBackground = true;
            qCInfo(lcWindow) << "started in the notification area";
            return true;
        }
    }
    if (!CanMinimiseWindows()) return false;
    _closedToBackground = true;
    view.showMinimized();
    qCInfo(lcWindow) << "started minimised";
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!_engine) return false;
    QQuickView& view = _engine->view();
    if (watched == &view && event->type() == QEvent::Close) {
        // Connected, the window goes out of the way where it can come back
        // from. Otherwise closing ends the program; the destructor then
        // stops the session (connected or still starting). A close is
        // never just ignored.
        if (vpnState() == WindowsVpnState::connected && closeToBackground()) {
            event->ignore();
            return true;
        }
        QCoreApplication::quit();
        return false;
    }
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) ApplyWindowTheme(view);
    return false;
}

bool MainWindow::closeToBackground() {
    QQuickView& view = _engine->view();
    // Asked now, not at start: a notification area that came up after the
    // program (a panel that starts alongside it) is found as well.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!_trayIconShown) _trayIconShown = trayIconCreated().show();
        if (_trayIconShown) {
            updateTrayToolTip();
            _closedToBackground = true;
            view.hide();
            return true;
        }
    }
    // No notification area to come back from: keep the window within reach
    // in the task bar, where something can minimise it.
    if (!CanMinimiseWindows()) return false;
    _closedToBackground = true;
    view.showMinimized();
    return true;
}

TrayIcon& MainWindow::trayIconCreated() {
    if (!_tray) {
        _tray = std::make_unique<TrayIcon>();
        connect(_tray.get(), &TrayIcon::openRequested, this, &MainWindow::restore);
        connect(_tray.get(), &TrayIcon::disconnectRequested, this, &MainWindow::disconnectFromTray);
        connect(_tray.get(), &TrayIcon::exitRequested, this, &MainWindow::exitFromTray);
    }
    return *_tray;
}

void MainWindow::removeTrayIcon() {
    if (!_trayIconShown || !_tray) return;
    _tray->remove();
    _trayIconShown = false;
}

void MainWindow::restore() {
    if (!_engine) return;
    removeTrayIcon();
    _closedToBackground = false;
    QQuickView& view = _engine->view();
    view.showNormal();
    view.raise();
    view.requestActivate();
}

void MainWindow::deliverLink(std::string link) {
    if (!_appLinks || link.empty()) return;
    // Only that a link came, never the link: it carries a one-time code.
    qCInfo(lcWindow) << "link handed over on the app-link channel"
                     << (_appLinks->hasListener() ? "(sent to the application)" : "(kept until asked for)");
    _appLinks->deliverLink(std::move(link));
    restore();
}

void MainWindow::disconnectFromTray() {
    if (_vpnManager) _vpnManager->Disconnect();
    // A dropped VPN being brought back stays down too.
    if (_desktop) _desktop->sendEvent(kTrayDisconnectEvent);
    removeTrayIcon();
    restore();
}

void MainWindow::exitFromTray() {
    if (_vpnManager) _vpnManager->Disconnect();
    removeTrayIcon();
    // Gone from the screen at once; the session manager is destroyed, and
    // waits for the helper, once the event loop has ended.
    if (_engine) _engine->view().hide();
    QCoreApplication::quit();
}

}  // namespace quorix::host

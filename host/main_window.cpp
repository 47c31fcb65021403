#include "main_window.h"

#include "plugins/secure_storage_plugin.h"
#include "plugins/url_launcher_plugin.h"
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

MainWindow::MainWindow(toolkit::StartData startData, std::string initialLink, vpn::WindowsVpnManagerOptions vpnOptions)
    : _startData(std::move(startData)), _initialLink(std::move(initialLink)), _vpnOptions(std::move(vpnOptions)) {}

MainWindow::~MainWindow() {
    removeTrayIcon();
    _tray.reset();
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
    // The user always sees a window when the VPN is not connected.
    if (_closedToBackground && _vpnManager->GetState() != WindowsVpnState::connected) restore();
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
        Q_EMIT firstFrameShown();
    });
    view.setOpacity(0.0);
    view.show();
    ApplyWindowTheme(view);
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

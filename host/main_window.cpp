#include "main_window.h"

#include "plugins/secure_storage_plugin.h"
#include "plugins/url_launcher_plugin.h"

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

MainWindow::MainWindow(toolkit::StartData startData, std::string initialLink)
    : _startData(std::move(startData)), _pendingLink(std::move(initialLink)) {}

MainWindow::~MainWindow() {
    // The session ends before the engine and its messenger go away.
    destroyVpnService();
    _engine.reset();
}

void MainWindow::createVpnService() {
    // The manager reports from its worker thread; the state is read and sent
    // on the UI thread when the queued call runs. Calls still queued when
    // this window is destroyed are dropped by Qt.
    _vpnManager = std::make_unique<vpn::WindowsVpnManager>([this](WindowsVpnState) {
        QMetaObject::invokeMethod(
            this, [this] { if (_vpnChannel) _vpnChannel->onStateChanged(); }, Qt::QueuedConnection);
    });
    _vpnChannel = std::make_unique<vpn::EmbeddedVpnChannel>(_engine->hostMessenger(), *_vpnManager);
}

void MainWindow::destroyVpnService() {
    if (_vpnManager) _vpnManager->Disconnect();
    _vpnChannel.reset();
    // Ends the session and waits for its worker.
    _vpnManager.reset();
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

    if (!_engine->run(&error)) {
        qCCritical(lcWindow).noquote() << error;
        destroyVpnService();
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
    return true;
}

}  // namespace quorix::host

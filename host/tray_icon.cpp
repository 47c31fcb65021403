#include "tray_icon.h"

#include <QGuiApplication>

namespace quorix::host {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    _icon.setIcon(QGuiApplication::windowIcon());
    _icon.setToolTip(QString::fromUtf8(kTrayToolTip));
    connect(_menu.addAction(QString::fromUtf8(kTrayOpenText)), &QAction::triggered, this, &TrayIcon::openRequested);
    connect(_menu.addAction(QString::fromUtf8(kTrayDisconnectText)), &QAction::triggered, this,
            &TrayIcon::disconnectRequested);
    _menu.addSeparator();
    connect(_menu.addAction(QString::fromUtf8(kTrayExitText)), &QAction::triggered, this, &TrayIcon::exitRequested);
    // The right button opens the menu; a double click reopens the window;
    // a single click does nothing, as on Windows.
    _icon.setContextMenu(&_menu);
    connect(&_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) Q_EMIT openRequested();
    });
}

TrayIcon::~TrayIcon() { _icon.hide(); }

bool TrayIcon::show() {
    if (!_icon.isVisible()) _icon.show();
    return _icon.isVisible();
}

void TrayIcon::remove() { _icon.hide(); }

}  // namespace quorix::host

// The program's only window: hosts the engine's view with the application
// library, and owns the VPN session manager with its channels.
#pragma once

#include "toolkit/engine.h"
#include "vpn/channel.h"
#include "vpn/session_manager.h"

#include <QObject>
#include <QPoint>
#include <QSize>

#include <memory>
#include <string>

namespace quorix::host {

class MainWindow : public QObject {
    Q_OBJECT
public:
    MainWindow(toolkit::StartData startData, std::string initialLink);
    ~MainWindow() override;

    // Creates the engine and runs the application. The window becomes
    // visible only after its first frame is drawn. False when the engine
    // or the application could not be started.
    bool create(const QString& title, QPoint origin, QSize size);

    toolkit::Engine* engine() { return _engine.get(); }
    const std::string& pendingLink() const { return _pendingLink; }

Q_SIGNALS:
    // Emitted once, when the window has been shown with its first frame.
    void firstFrameShown();

private:
    void createVpnService();
    void destroyVpnService();

    toolkit::StartData _startData;
    std::string _pendingLink;
    std::unique_ptr<toolkit::Engine> _engine;
    std::unique_ptr<vpn::WindowsVpnManager> _vpnManager;
    std::unique_ptr<vpn::EmbeddedVpnChannel> _vpnChannel;
};

}  // namespace quorix::host

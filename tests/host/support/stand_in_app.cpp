// Stands in for the application library in the desktop host's end-to-end
// tests, so that nothing but the test decides what happens on the channels
// (the real application signs out and disconnects by itself at start when
// it has no account). It does what the application does on the link and VPN
// channels and reports it on standard output, one line each:
//
//   initial-link TEXT | initial-link null   the answer of "getInitialLink"
//   link-event TEXT                         a link pushed on the event channel
//   vpn STATE                               a VPN state event
//   connect ok | connect error CODE         the answer of "connect"
//
// It reads commands from standard input: "connect FILE" (the configuration
// text is the file's content) and "disconnect".
#include "toolkit/app_channels.h"
#include "toolkit/app_entry.h"

#include <QFile>
#include <QSocketNotifier>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using quorix::toolkit::AppEventChannel;
using quorix::toolkit::AppMethodChannel;
using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;
using quorix::toolkit::EventHandlers;
using quorix::toolkit::EventSubscription;
using quorix::toolkit::PlatformException;

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Text(const EncodableValue& value) {
    if (const auto* text = value.getIf<std::string>()) return *text;
    return value.isNull() ? "null" : "(not text)";
}

class StandInApplication {
public:
    explicit StandInApplication(quorix::toolkit::BinaryMessenger& messenger)
        : _links(messenger, "quorix/app_links"), _vpn(messenger, "quorix/embedded_vpn") {
        // As the application does it: listen first, then ask for the start link.
        EventHandlers linkHandlers;
        linkHandlers.onEvent = [](const EncodableValue& event) { Report("link-event " + Text(event)); };
        _linkEvents = AppEventChannel(messenger, "quorix/app_link_events").listen(std::move(linkHandlers));
        EventHandlers vpnHandlers;
        vpnHandlers.onEvent = [](const EncodableValue& event) { Report("vpn " + Text(event)); };
        _vpnEvents = AppEventChannel(messenger, "quorix/embedded_vpn_events").listen(std::move(vpnHandlers));
        askForInitialLink();

        _input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(_input.get(), &QSocketNotifier::activated, [this] { readCommands(); });
    }

private:
    QCoro::Task<void> askForInitialLink() {
        const EncodableValue link = co_await _links.invokeMethod("getInitialLink");
        Report("initial-link " + Text(link));
    }

    QCoro::Task<void> connectVpn(std::string config) {
        // Built outside the awaited expression: GCC 12 mishandles braced
        // temporaries inside co_await.
        EncodableMap arguments;
        arguments.emplace("config", EncodableValue(std::move(config)));
        try {
            co_await _vpn.invokeMethod("connect", EncodableValue(std::move(arguments)));
            Report("connect ok");
        } catch (const PlatformException& error) {
            Report("connect error " + error.code());
        }
    }

    QCoro::Task<void> disconnectVpn() {
        co_await _vpn.invokeMethod("disconnect");
        Report("disconnect ok");
    }

    void readCommands() {
        char buffer[4096];
        const auto got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            _input->setEnabled(false);
            return;
        }
        _pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = _pending.find('\n'); end != std::string::npos; end = _pending.find('\n')) {
            const std::string line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            if (line.starts_with("connect ")) {
                QFile file(QString::fromStdString(line.substr(8)));
                file.open(QIODevice::ReadOnly);
                connectVpn(file.readAll().toStdString());
            } else if (line == "disconnect") {
                disconnectVpn();
            }
        }
    }

    AppMethodChannel _links;
    AppMethodChannel _vpn;
    std::unique_ptr<EventSubscription> _linkEvents;
    std::unique_ptr<EventSubscription> _vpnEvents;
    std::unique_ptr<QSocketNotifier> _input;
    std::string _pending;
};

}  // namespace

extern "C" Q_DECL_EXPORT int quorix_app_main(quorix::toolkit::AppHost* host) {
    if (host == nullptr) return 1;
    // Lives as long as the process, like the real application's root.
    static StandInApplication* application = new StandInApplication(host->messenger());
    (void)application;
    return host->runApp(QUrl(QStringLiteral("qrc:/stand_in/StandIn.qml")), {}) ? 0 : 1;
}

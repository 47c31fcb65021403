// The application's root over the real controllers, as the tests mount it:
// the session against a fresh demo service, the VPN controller against a
// scripted native side that runs the runtime stand-in and answers every
// connect with "connecting", "connected", the update controller against the
// same demo, and a scripted host for the link channels.
#pragma once

#include "app.h"

#include "memory_secure_storage.h"
#include "scripted_vpn_native.h"
#include "session_controller_rig.h"
#include "tests/support/await_task.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorix::testing {

using namespace std::chrono_literals;

// The program's link channels: a start link given once, nothing later.
class LinkHost {
public:
    explicit LinkHost(toolkit::BinaryMessenger& hostSide)
        : _methods(hostSide, "quorix/app_links"), _events(hostSide, "quorix/app_link_events") {
        _methods.setMethodCallHandler([this](const toolkit::MethodCall&, std::unique_ptr<toolkit::MethodResult> result) {
            if (startLink) {
                result->success(*startLink);
                startLink.reset();
            } else {
                result->success();
            }
        });
        toolkit::StreamHandler handler;
        handler.onListen = [this](const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> sink)
            -> std::optional<toolkit::MethodError> {
            _sink = std::move(sink);
            return std::nullopt;
        };
        handler.onCancel = [](const toolkit::EncodableValue&) -> std::optional<toolkit::MethodError> {
            return std::nullopt;
        };
        _events.setStreamHandler(std::move(handler));
    }
    std::optional<std::string> startLink;

    // A link arriving while the program runs (a second start handed it over).
    bool deliver(const std::string& link) {
        if (!_sink || !_sink->isActive()) return false;
        _sink->success(link);
        return true;
    }

private:
    toolkit::MethodChannel _methods;
    toolkit::EventChannel _events;
    std::unique_ptr<toolkit::EventSink> _sink;
};

// The host's URL launcher, recording: every address asked to open, and
// "installed" for the Karing probe as told.
class RecordingLauncher {
public:
    explicit RecordingLauncher(toolkit::BinaryMessenger& hostSide)
        : _channel(hostSide, PlatformExternalNavigation::kChannelName) {
        _channel.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                             std::unique_ptr<toolkit::MethodResult> result) {
            const auto* arguments = call.arguments.getIf<toolkit::EncodableMap>();
            std::string url;
            if (arguments != nullptr) {
                const auto it = arguments->find("url");
                if (it != arguments->end() && it->second.getIf<std::string>()) url = *it->second.getIf<std::string>();
            }
            if (call.method == "launch") {
                opened.push_back(url);
                result->success(opens);
            } else if (call.method == "canLaunch") {
                probed.push_back(url);
                result->success(karingInstalled);
            } else {
                result->notImplemented();
            }
        });
    }

    std::vector<std::string> opened;
    std::vector<std::string> probed;
    bool karingInstalled = false;
    // What "launch" answers: false as on a desktop without a browser.
    bool opens = true;

private:
    toolkit::MethodChannel _channel;
};

struct RootRig {
    explicit RootRig(bool autoConnect = false) {
        service.start();
        session = service.directRig();
        if (autoConnect) storage.values["quorix_vpn_auto_connect_v1"] = "true";
        native.runRuntime = true;
        // The native side answers every connect with "connecting", "connected".
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            if (native.count("connect") > answeredConnects) {
                answeredConnects = native.count("connect");
                native.send(std::string("connecting"));
                native.send(std::string("connected"));
            }
            if (native.count("disconnect") > answeredDisconnects) {
                answeredDisconnects = native.count("disconnect");
                native.send(std::string("disconnected"));
            }
        });
        ticker.start(20);
    }

    void mount() {
        QuorixAppOptions options;
        options.followApplicationState = false;
        options.embeddedVpn.connectLimit = 10s;
        options.embeddedVpn.pollPeriod = 200ms;
        AppUpdateServiceOptions updates;
        updates.extraCaFile = service.service->caFile();
        updates.releasePublicKeyFile = service.service->releaseKeyFile();
        updates.origins.releaseHosts = {QStringLiteral("localhost")};
        updates.origins.installerHost = QStringLiteral("localhost");
        updates.origins.servicePort = service.service->port();
        options.appUpdate.service = std::make_shared<AppUpdateService>(std::move(updates));
        options.appUpdate.manifestUrl = QUrl(service.service->origin() + QStringLiteral("/api/v1/releases/linux/latest"));
        options.appUpdate.now = [this] { return clock; };
        if (configure) configure(options);
        app = std::make_unique<QuorixApp>(**session, hub.appSide(), std::move(options));
    }

    // Signs in and binds this computer to the account's first desktop device
    // when it is not bound yet (the binding outlives a sign-out).
    bool signIn() {
        if (!session->signIn()) return false;
        const auto& device = (*session)->currentVpnDevice();
        if (device && device->bindingRequired() && !device->candidates().isEmpty()) {
            return awaitTask((*session)->bindCurrentVpnDevice(device->candidates().first().id()));
        }
        return device && device->device();
    }

    EmbeddedVpnController& vpn() { return *app->embeddedVpn(); }
    bool connected() { return vpn().state() == EmbeddedVpnState::connected; }
    // The connects seen up to a marker: a native state query sent now and
    // answered. What the root has started reaches the native side over the
    // same messenger, so a connect it still had on the way arrives ahead of
    // the marker's query. Anything recorded after the marker (a connect that
    // was late even so) makes it -1.
    int connectsBeforeMarker() {
        const std::size_t marker = native.calls.size();
        awaitTask(vpn().reconcileNativeState());
        const std::vector<std::string> after(native.calls.begin() + static_cast<std::ptrdiff_t>(marker),
                                             native.calls.end());
        if (after != std::vector<std::string>{"getState"}) return -1;
        return native.count("connect");
    }

    // Adjusts the root's options before mount().
    std::function<void(QuorixAppOptions&)> configure;
    ServiceEnvironment service;
    std::unique_ptr<ControllerRig> session;
    toolkit::QtTaskRunner runner;
    toolkit::MessengerHub hub{runner};
    MemorySecureStorageChannel storage{hub.hostSide()};
    ScriptedVpnNative native{hub.hostSide()};
    LinkHost links{hub.hostSide()};
    RecordingLauncher launcher{hub.hostSide()};
    QTimer ticker;
    int answeredConnects = 0;
    int answeredDisconnects = 0;
    QDateTime clock = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);
    std::unique_ptr<QuorixApp> app;
};

}  // namespace quorix::testing

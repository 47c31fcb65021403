// The whole embedded VPN in one process, as the program wires it: the
// application's controller on one end of a messenger, the native channel,
// the session manager and an in-memory secure storage on the other, with
// the manager's state changes posted to the event loop as the main window
// does. The manager starts the real helper program (a copy of the helper
// test host) from a private folder beside a runtime folder holding the
// runtime stand-in, through a launcher script that stands in for pkexec.
//
// Shared by the end-to-end suite and the connect benchmark.
#pragma once

#include "embedded_vpn.h"
#include "memory_secure_storage.h"
#include "models_current_device.h"
#include "windows_physical_socket.h"

#include "host/vpn/channel.h"
#include "host/vpn/safe_log.h"
#include "host/vpn/session_manager.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/qt_task_runner.h"
#include "../../support/child_sanitizer_logs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorix::testing {

// A node link the configuration builder turns into a plain VLESS outbound
// to a loopback port (a GreetingNode).
inline QString loopbackNodeLink(quint16 port) {
    return QStringLiteral("vless://3f1c2a9e-8d5b-4c7e-9a10-6b2f4e8d1c35@127.0.0.1:%1?security=none&type=tcp").arg(port);
}

// The service's record of this computer's VPN device with one eligible node
// per port: codes "node-1", "node-2", ... in the order given.
inline CurrentVpnDeviceState loopbackDeviceState(const QList<quint16>& ports) {
    Json nodes = Json::array();
    for (qsizetype index = 0; index < ports.size(); ++index) {
        const std::string number = std::to_string(index + 1);
        nodes.push_back({{"code", "node-" + number},
                         {"name", "Node " + number},
                         {"eligible", true},
                         {"priority", index + 1},
                         {"connection", {{"uri", loopbackNodeLink(ports[index]).toStdString()}}}});
    }
    return CurrentVpnDeviceState::fromJson(
        Json{{"device", {{"id", "dev-1"}, {"label", "Ноутбук"}, {"nodes", std::move(nodes)}}}});
}

// Latency measurement through loopback, which stands in for the physical
// interface.
inline WindowsPhysicalSocket loopbackProbeSocket() {
    return WindowsPhysicalSocket([] {
        return std::optional(windows_physical_socket::PhysicalInterface{if_nametoindex("lo"), "lo", htonl(INADDR_LOOPBACK)});
    });
}

struct StartedProcess {
    pid_t pid = 0;
    std::string program;
};

// Live (not zombie) processes whose program lies in `folder`.
inline std::vector<StartedProcess> processesStartedFrom(const std::filesystem::path& folder) {
    std::vector<StartedProcess> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string program;
        std::getline(cmdline, program, '\0');
        if (!program.starts_with(folder.string() + "/")) continue;
        std::ifstream statFile(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        found.push_back({static_cast<pid_t>(std::stol(name)), program});
    }
    return found;
}

// The program's folder for one test: the helper under the program's name,
// runtime/sing-box, the runtime workspace (XDG_DATA_HOME) and the safe log,
// all inside a private temporary folder that goes away with this object.
class NativeVpnFolder {
public:
    NativeVpnFolder(const QString& helperHost, const QString& runtimeStub) {
        if (!_dir.isValid()) return;
        const QDir root(_dir.path());
        _valid = root.mkpath(QStringLiteral("runtime")) && root.mkpath(QStringLiteral("data")) &&
                 QFile::copy(helperHost, root.filePath(QStringLiteral("QuorixVezuziVizidu"))) &&
                 QFile::copy(runtimeStub, root.filePath(QStringLiteral("runtime/sing-box")));
        ::setenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit().constData(), 1);
        vpn::SetSafeLogDirectoryOverride(path());
    }
    ~NativeVpnFolder() {
        vpn::SetSafeLogDirectoryOverride({});
        ::unsetenv("XDG_DATA_HOME");
    }
    NativeVpnFolder(const NativeVpnFolder&) = delete;
    NativeVpnFolder& operator=(const NativeVpnFolder&) = delete;

    bool isValid() const { return _valid; }
    std::filesystem::path path() const { return _dir.path().toStdString(); }
    std::filesystem::path program() const { return path() / "QuorixVezuziVizidu"; }
    std::filesystem::path runtimeProgram() const { return path() / "runtime" / "sing-box"; }

    // The helper's time limits ("check=5000,stabilization=300") plus its
    // lock in this folder, and variables for the runtime stand-in; the
    // helper passes its environment on to the runtime.
    vpn::WindowsVpnManagerOptions managerOptions(const std::string& timings,
                                                 const std::map<std::string, std::string>& environment = {}) {
        const auto launcher = path() / ("launcher-" + std::to_string(_launchers++));
        std::ofstream script(launcher);
        script << "#!/bin/sh\nexport QUORIX_VPN_TEST_TIMINGS='" << timings << ",lock=" << (path() / "lock").string()
               << "'\n"
               << SanitizerLogExports(path() / "sanitizer" / "helper");
        for (const auto& [name, value] : environment) script << "export " << name << "='" << value << "'\n";
        script << "exec \"$@\"\n";
        script.close();
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);

        vpn::WindowsVpnManagerOptions options;
        options.helperExecutable = program();
        options.elevation.launcher = launcher;
        options.pipeConnectLimit = std::chrono::seconds(20);
        options.helperExitWait = std::chrono::seconds(10);
        return options;
    }

    // Everything that still runs from this folder (helper, runtime, the
    // runtime group's watcher).
    std::vector<StartedProcess> leftRunning() const { return processesStartedFrom(path()); }

    // Sanitizer reports of the helpers and runtimes that have ended.
    std::string sanitizerReports() const { return SanitizerReportsInFolder(path() / "sanitizer"); }

private:
    QTemporaryDir _dir;
    bool _valid = false;
    int _launchers = 0;
};

class EmbeddedVpnStack {
public:
    explicit EmbeddedVpnStack(vpn::WindowsVpnManagerOptions managerOptions,
                              EmbeddedVpnControllerOptions controllerOptions = defaultControllerOptions())
        : _hub(_runner), _storage(_hub.hostSide()) {
        // The manager reports from its worker thread; the channel reads and
        // sends the current state when the posted call runs on this thread.
        _manager = std::make_unique<vpn::WindowsVpnManager>(
            [this](WindowsVpnState) {
                QMetaObject::invokeMethod(
                    &_uiThread, [this] { if (_channel) _channel->onStateChanged(); }, Qt::QueuedConnection);
            },
            std::move(managerOptions));
        _channel = std::make_unique<vpn::EmbeddedVpnChannel>(_hub.hostSide(), *_manager);
        _controller = std::make_unique<EmbeddedVpnController>(_hub.appSide(), std::move(controllerOptions));
    }
    // As the main window goes: the session ends before the messenger does.
    ~EmbeddedVpnStack() {
        _controller.reset();
        _manager->Disconnect();
        _channel.reset();
        _manager.reset();
    }
    EmbeddedVpnStack(const EmbeddedVpnStack&) = delete;
    EmbeddedVpnStack& operator=(const EmbeddedVpnStack&) = delete;

    static EmbeddedVpnControllerOptions defaultControllerOptions() {
        EmbeddedVpnControllerOptions options;
        options.probeSocket = loopbackProbeSocket();
        return options;
    }

    EmbeddedVpnController& controller() { return *_controller; }
    MemorySecureStorageChannel& storage() { return _storage; }
    vpn::WindowsVpnManager& manager() { return *_manager; }

private:
    QObject _uiThread;  // the receiver of posted state changes
    toolkit::QtTaskRunner _runner;
    toolkit::MessengerHub _hub;
    MemorySecureStorageChannel _storage;
    std::unique_ptr<vpn::WindowsVpnManager> _manager;
    std::unique_ptr<vpn::EmbeddedVpnChannel> _channel;
    std::unique_ptr<EmbeddedVpnController> _controller;
};

}  // namespace quorix::testing

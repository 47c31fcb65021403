// The desktop host on Linux, end to end. The real program runs as its own
// process (a copy beside a stand-in application library that does what the
// application does on the link and VPN channels and prints what it sees);
// VPN sessions run the real helper, started through a launcher that stands
// in for pkexec; the test looks and clicks through the development build's
// test inspector. Notification-area tests run under Xvfb with trayer as a
// real tray host; the rest draw offscreen, where there is no tray.
#include <QDir>
#include "tests/support/build_tree_path.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "../support/child_sanitizer_logs.h"

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous: a sanitizer build on a busy machine is slow to start.
constexpr int kWait = 60000;

const QByteArray kLink = "quorix://verified?status=email_verified&code=abcdefgh";

// Live (not zombie) processes whose program path lies in `folder`.
QStringList ProcessesStartedFrom(const QString& folder) {
    QStringList found;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        if (pid.toInt() == 0) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray program = cmdline.readAll().split('\0').value(0);
        if (!program.startsWith(folder.toLocal8Bit() + '/')) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray fields = stat.readAll();
        const auto close = fields.lastIndexOf(')');
        if (close >= 0 && fields.mid(close + 2, 1) == "Z") continue;
        found << QString::fromLocal8Bit(program);
    }
    return found;
}

mode_t ModeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode;
}

// An X server of its own with trayer holding the notification area.
class Desktop {
public:
    ~Desktop() {
        for (QProcess* process : {&_tray, &_xvfb}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(10000)) process->kill();
            process->waitForFinished(10000);
        }
    }

    bool start(bool withTray) {
        _xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1600x1000x24")});
        if (!_xvfb.waitForStarted(kWait)) return false;
        QByteArray number;
        while (!number.contains('\n')) {
            if (!_xvfb.waitForReadyRead(kWait)) return false;
            number += _xvfb.readAllStandardOutput();
        }
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return !withTray || startTray();
    }

    // The notification area, here or later (a panel that comes up after
    // the program).
    bool startTray() {
        _tray.setProcessEnvironment(environment());
        _tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                               QStringLiteral("right"), QStringLiteral("--widthtype"),
                                               QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                                               QStringLiteral("--height"), QStringLiteral("32")});
        return _tray.waitForStarted(kWait);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
        result.insert(QStringLiteral("DISPLAY"), display);
        return result;
    }

    QString x11(const QString& program, const QStringList& arguments) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(program, arguments);
        tool.waitForFinished(kWait);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Icons of ours that the tray host has taken in: the windows of our
    // class below trayer's panel window.
    int trayIconCount() const {
        const QStringList lines = x11(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                      .split(QLatin1Char('\n'));
        const auto indent = [](const QString& line) { return line.indexOf(QRegularExpression(QStringLiteral("\\S"))); };
        int count = 0;
        for (int i = 0; i < lines.size(); ++i) {
            if (!lines[i].contains(QStringLiteral("(\"panel\" \"trayer\")"))) continue;
            for (int j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j) {
                if (lines[j].contains(QStringLiteral("(\"QuorixVezuziVizidu\" \"QuorixVezuziVizidu\")"))) ++count;
            }
        }
        return count;
    }

    QString display;

private:
    QProcess _xvfb;
    QProcess _tray;
};

// One run of the program.
class Program {
public:
    explicit Program(QString inspectorSocket) : _inspectorSocket(std::move(inspectorSocket)) {
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // A program still running ends as on SIGTERM, in order, so that its
    // leak check runs; killed only as the last resort, which fails the test.
    ~Program() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (process.waitForFinished(kWait)) return;
        process.kill();
        process.waitForFinished(kWait);
        QTest::qFail("the program ignored SIGTERM and was killed (no leak check ran)", __FILE__, __LINE__);
    }

    // Whether `text` has been printed since output position `from`.
    bool waitFor(const QByteArray& text, qsizetype from = 0) {
        return QTest::qWaitFor([&] { return read().indexOf(text, from) >= 0; }, kWait);
    }
    qsizetype mark() { return read().size(); }
    const QByteArray& read() {
        _output += process.readAll();
        return _output;
    }

    void command(const QByteArray& line) { process.write(line + '\n'); }

    QJsonObject inspect(const QJsonObject& request) {
        QLocalSocket socket;
        socket.connectToServer(_inspectorSocket);
        if (!socket.waitForConnected(kWait)) return {};
        socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(kWait)) return {};
        }
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    QJsonObject state() { return inspect({{QStringLiteral("command"), QStringLiteral("state")}}); }
    QString visibility() { return state().value(QStringLiteral("visibility")).toString(); }
    bool close() { return inspect({{QStringLiteral("command"), QStringLiteral("close")}}).value(QStringLiteral("ok")).toBool(); }
    bool trayAction(const QString& text) {
        return inspect({{QStringLiteral("command"), QStringLiteral("trayAction")}, {QStringLiteral("text"), text}})
            .value(QStringLiteral("ok"))
            .toBool();
    }

    QProcess process;

private:
    QString _inspectorSocket;
    QByteArray _output;
};

}  // namespace

class DesktopHostTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString& name) const { return _dir->filePath(name); }
    QString runtimeDirectory() const { return path(QStringLiteral("run")); }
    std::filesystem::path sanitizerLogs() const { return path(QStringLiteral("sanitizer")).toStdString(); }

    QProcessEnvironment environment(const Desktop* desktop) const {
        QProcessEnvironment result = desktop ? desktop->environment() : QProcessEnvironment::systemEnvironment();
        if (desktop) {
            result.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            result.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            result.remove(QStringLiteral("DISPLAY"));
        }
        result.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // No session bus: the tray icon talks XEmbed to trayer, and nothing
        // reaches the desktop the tests run on.
        result.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        result.remove(QStringLiteral("WAYLAND_DISPLAY"));
        result.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
        result.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        result.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        result.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        result.remove(QStringLiteral("XDG_CACHE_HOME"));
        result.insert(QStringLiteral("QUORIX_TEST_INSPECTOR_SOCKET"), path(QStringLiteral("inspector/socket")));
        result.insert(QStringLiteral("QUORIX_TEST_VPN_LAUNCHER"), path(QStringLiteral("launcher")));
        // Reports of the program and of everything it starts land in the
        // test's folder (the launcher renames them for the helper).
        for (const auto& [name, value] : quorix::testing::SanitizerLogEnvironment(sanitizerLogs() / "program")) {
            result.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        return result;
    }

    std::unique_ptr<Program> start(const QStringList& arguments = {}, const Desktop* desktop = nullptr,
                                   const QProcessEnvironment* environmentOverride = nullptr) {
        auto program = std::make_unique<Program>(path(QStringLiteral("inspector/socket")));
        program->process.setProcessEnvironment(environmentOverride ? *environmentOverride : environment(desktop));
        program->process.start(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_PROGRAM)), arguments);
        return program;
    }

    // Started, first frame shown, and the application has asked for its link.
    std::unique_ptr<Program> startWindow(const QStringList& arguments = {}, const Desktop* desktop = nullptr) {
        auto program = start(arguments, desktop);
        if (!program->waitFor("first frame shown") || !program->waitFor("initial-link ")) {
            qWarning().noquote() << program->read();
            return nullptr;
        }
        return program;
    }

    // A second start, run to its end; its exit code, or -1.
    int startSecond(const QStringList& arguments, const Desktop* desktop = nullptr) {
        auto second = start(arguments, desktop);
        if (!second->process.waitForFinished(kWait)) return -1;
        if (second->read().contains("first frame shown")) return -2;
        return second->process.exitStatus() == QProcess::NormalExit ? second->process.exitCode() : -1;
    }

    bool connectVpn(Program& program) {
        const auto from = program.mark();
        program.command("connect " + path(QStringLiteral("config.json")).toLocal8Bit());
        return program.waitFor("connect ok", from) && program.waitFor("vpn connected", from);
    }

    // The helper dies under the session: the VPN drops.
    bool dropVpn(Program& program) {
        QFile pidFile(path(QStringLiteral("helper.pid")));
        if (!pidFile.open(QIODevice::ReadOnly)) return false;
        const auto from = program.mark();
        ::kill(static_cast<pid_t>(pidFile.readAll().trimmed().toInt()), SIGKILL);
        return program.waitFor("vpn error", from);
    }

    // Closed while connected with a tray: hidden, and the tray host shows one icon.
    bool closeToTray(Program& program, const Desktop& desktop) {
        if (!program.close() || program.visibility() != QStringLiteral("hidden")) return false;
        return QTest::qWaitFor([&] { return desktop.trayIconCount() == 1; }, kWait);
    }

private Q_SLOTS:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        const QDir root(_dir->path());
        for (const char* folder : {"run", "tmp", "data", "home", "inspector", "helper/runtime"}) {
            QVERIFY(root.mkpath(QString::fromLatin1(folder)));
        }
        for (const char* folder : {"run", "inspector"}) {
            QVERIFY(QFile::setPermissions(path(QString::fromLatin1(folder)),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // The helper is the tests' build of the program's helper mode, beside
        // the runtime stand-in; the launcher replaces pkexec and notes the
        // helper's process id so a test can make the VPN drop.
        QVERIFY(QFile::copy(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST)), path(QStringLiteral("helper/QuorixVezuziVizidu"))));
        QVERIFY(QFile::copy(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB)), path(QStringLiteral("helper/runtime/sing-box"))));
        QFile launcher(path(QStringLiteral("launcher")));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\n"
                       "export QUORIX_VPN_TEST_TIMINGS='check=10000,stabilization=300,forced=2000,orderly=5000,"
                       "attempts=200,retry=50,lock=" +
                       path(QStringLiteral("lock")).toLocal8Bit() + "'\n" +
                       QByteArray::fromStdString(quorix::testing::SanitizerLogExports(sanitizerLogs() / "helper")) +
                       "echo $$ > '" +
                       path(QStringLiteral("helper.pid")).toLocal8Bit() +
                       "'\n"
                       // While the file "hold" is there the helper is not
                       // started yet: the VPN stays "connecting".
                       "while [ -e '" +
                       path(QStringLiteral("hold")).toLocal8Bit() + "' ]; do sleep 0.1; done\nshift\nexec '" +
                       path(QStringLiteral("helper/QuorixVezuziVizidu")).toLocal8Bit() + "' \"$@\"\n");
        launcher.close();
        QVERIFY(launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile config(path(QStringLiteral("config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"outbounds":[{"type":"vless","tag":"quorix-node-1","server":"198.51.100.77",)"
                     R"("server_port":443,"uuid":"0b5c1ef2-0d8c-4f0e-9a43-1f4e1b0c7d11"},)"
                     R"({"type":"direct","tag":"direct"}],"route":{"final":"direct"}})");
    }

    void cleanup() {
        // Every test ends its programs; nothing from the helper's folder may
        // be left behind.
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesStartedFrom(path(QStringLiteral("helper"))).isEmpty(), kWait);
        // Whatever ended during the test: the program, second starts, the
        // helper and the runtime stand-in.
        const std::string reports = quorix::testing::SanitizerReportsInFolder(sanitizerLogs());
        if (!reports.empty()) _dir->setAutoRemove(false);
        _dir.reset();
        QVERIFY2(reports.empty(), reports.c_str());
    }

    void opensAtItsSizeKeepsItsMinimumAndQuitsOnCloseWhileDisconnected_data() {
        QTest::addColumn<bool>("darkDesktop");
        QTest::addColumn<QString>("titleBar");
        QTest::newRow("light desktop") << false << QStringLiteral("light");
        QTest::newRow("dark colour scheme") << true << QStringLiteral("dark");
    }

    void opensAtItsSizeKeepsItsMinimumAndQuitsOnCloseWhileDisconnected() {
        QFETCH(bool, darkDesktop);
        QFETCH(QString, titleBar);
        Desktop desktop;
        QVERIFY(desktop.start(true));
        QProcessEnvironment env = environment(&desktop);
        if (darkDesktop) {
            // A Plasma session with the Breeze Dark colours, as Qt's own KDE
            // platform theme reads them.
            QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
            QFile colours(path(QStringLiteral("config/kdeglobals")));
            QVERIFY(colours.open(QIODevice::WriteOnly));
            colours.write("[Colors:Window]\nBackgroundNormal=35,38,41\nForegroundNormal=239,240,241\n"
                          "[Colors:View]\nBackgroundNormal=27,30,32\nForegroundNormal=239,240,241\n"
                          "[Colors:Button]\nBackgroundNormal=49,54,59\nForegroundNormal=239,240,241\n");
            colours.close();
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
            env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
            env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        } else {
            env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
            env.remove(QStringLiteral("KDE_FULL_SESSION"));
        }
        auto program = start({}, &desktop, &env);
        QVERIFY(program->waitFor("first frame shown"));
        const QJsonObject state = program->state();
        QCOMPARE(state.value(QStringLiteral("title")).toString(), QStringLiteral("Quorix Vezuzi Vizidu"));
        QCOMPARE(state.value(QStringLiteral("width")).toInt(), 1100);
        QCOMPARE(state.value(QStringLiteral("height")).toInt(), 760);
        QCOMPARE(state.value(QStringLiteral("visibility")).toString(), QStringLiteral("windowed"));
        // What the window manager is told: no smaller than 400 x 640 pixels,
        // and the title bar in the desktop's colour variant.
        const QString properties =
            desktop.x11(QStringLiteral("xprop"), {QStringLiteral("-id"), state.value(QStringLiteral("windowId")).toString()});
        QVERIFY2(properties.contains(QStringLiteral("program specified minimum size: 400 by 640")), qPrintable(properties));
        QVERIFY2(properties.contains(QStringLiteral("_GTK_THEME_VARIANT(UTF8_STRING) = \"%1\"").arg(titleBar)),
                 qPrintable(properties));

        QVERIFY(program->close());
        QVERIFY(program->process.waitForFinished(kWait));
        QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->process.exitCode(), 0);
        QCOMPARE(desktop.trayIconCount(), 0);
    }

    void closingWhileConnectedHidesToOneTrayIconUntilTheVpnDrops() {
        Desktop desktop;
        QVERIFY(desktop.start(true));
        auto program = startWindow({}, &desktop);
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(program->state().value(QStringLiteral("trayAvailable")).toBool(), kWait);
        QVERIFY(connectVpn(*program));

        QVERIFY(closeToTray(*program, desktop));
        const QJsonObject hidden = program->state();
        QVERIFY(hidden.value(QStringLiteral("trayIconShown")).toBool());
        QCOMPARE(hidden.value(QStringLiteral("trayToolTip")).toString(), QStringLiteral("Quorix Vezuzi Vizidu — VPN подключён"));
        QCOMPARE(hidden.value(QStringLiteral("trayMenu")).toArray(),
                 QJsonArray({QStringLiteral("Открыть Quorix"), QStringLiteral("Отключить VPN"), QStringLiteral("-"),
                             QStringLiteral("Выйти")}));
        QCOMPARE(hidden.value(QStringLiteral("vpnState")).toString(), QStringLiteral("connected"));

        // A second close while hidden adds no second icon and quits nothing.
        QVERIFY(program->close());
        QCOMPARE(program->visibility(), QStringLiteral("hidden"));
        QCOMPARE(desktop.trayIconCount(), 1);
        QCOMPARE(program->process.state(), QProcess::Running);

        QVERIFY(dropVpn(*program));
        QTRY_COMPARE_WITH_TIMEOUT(program->visibility(), QStringLiteral("windowed"), kWait);
        QVERIFY(!program->state().value(QStringLiteral("trayIconShown")).toBool());
        QTRY_COMPARE_WITH_TIMEOUT(desktop.trayIconCount(), 0, kWait);
    }

    void trayCommandsRestoreTheWindow_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("vpnAfterwards");
        QTest::newRow("open") << QStringLiteral("Открыть Quorix") << QByteArray("connected");
        QTest::newRow("double click") << QString() << QByteArray("connected");
        QTest::newRow("disconnect") << QStringLiteral("Отключить VPN") << QByteArray("disconnected");
    }

    void trayCommandsRestoreTheWindow() {
        QFETCH(QString, command);
        QFETCH(QByteArray, vpnAfterwards);
        Desktop desktop;
        QVERIFY(desktop.start(true));
        auto program = startWindow({}, &desktop);
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(program->state().value(QStringLiteral("trayAvailable")).toBool(), kWait);
        QVERIFY(connectVpn(*program));
        QVERIFY(closeToTray(*program, desktop));

        const auto from = program->mark();
        if (command.isEmpty()) {
            QVERIFY(program->inspect({{QStringLiteral("command"), QStringLiteral("trayDoubleClick")}})
                        .value(QStringLiteral("ok"))
                        .toBool());
        } else {
            QVERIFY(program->trayAction(command));
        }
        // Back at once, even while the VPN is still on its way down.
        QCOMPARE(program->visibility(), QStringLiteral("windowed"));
        QVERIFY(!program->state().value(QStringLiteral("trayIconShown")).toBool());
        QTRY_COMPARE_WITH_TIMEOUT(desktop.trayIconCount(), 0, kWait);
        if (vpnAfterwards == "disconnected") {
            QVERIFY(program->waitFor("vpn disconnecting", from));
            QVERIFY(program->waitFor("vpn disconnected", from));
        }
        QCOMPARE(program->state().value(QStringLiteral("vpnState")).toString(), QString::fromLatin1(vpnAfterwards));
    }

    void trayExitDisconnectsAndEndsTheProgramAfterTheHelper() {
        Desktop desktop;
        QVERIFY(desktop.start(true));
        auto program = startWindow({}, &desktop);
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(program->state().value(QStringLiteral("trayAvailable")).toBool(), kWait);
        QVERIFY(connectVpn(*program));
        QVERIFY(closeToTray(*program, desktop));
        QVERIFY(!ProcessesStartedFrom(path(QStringLiteral("helper"))).isEmpty());

        QVERIFY(program->trayAction(QStringLiteral("Выйти")));
        QVERIFY(program->process.waitForFinished(kWait));
        QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->process.exitCode(), 0);
        // The program waited for its helper, which stopped the runtime.
        QVERIFY(ProcessesStartedFrom(path(QStringLiteral("helper"))).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(desktop.trayIconCount(), 0, kWait);
    }

    void aLinkHandedOverWhileInTheTrayRestoresTheWindow() {
        Desktop desktop;
        QVERIFY(desktop.start(true));
        auto program = startWindow({}, &desktop);
        QVERIFY(program);
        QTRY_VERIFY_WITH_TIMEOUT(program->state().value(QStringLiteral("trayAvailable")).toBool(), kWait);
        QVERIFY(connectVpn(*program));
        QVERIFY(closeToTray(*program, desktop));

        const auto from = program->mark();
        QCOMPARE(startSecond({QString::fromLatin1(kLink)}, &desktop), 0);
        QVERIFY(program->waitFor("link-event " + kLink, from));
        QTRY_COMPARE_WITH_TIMEOUT(program->visibility(), QStringLiteral("windowed"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(desktop.trayIconCount(), 0, kWait);
        QCOMPARE(program->state().value(QStringLiteral("vpnState")).toString(), QStringLiteral("connected"));
    }

    // The VPN connects as the program starts (auto-connect over a stored
    // session), before any notification area is up; then the window is
    // closed. Without a notification area or a window manager nothing can
    // take the window out of the way, so the close ends the program and
    // its VPN; a notification area that came up meanwhile takes the icon.
    void closingAfterAConnectAtStart_data() {
        QTest::addColumn<bool>("trayLater");
        QTest::addColumn<bool>("whileConnecting");
        QTest::newRow("connecting, no tray") << false << true;
        QTest::newRow("connected, no tray") << false << false;
        QTest::newRow("connected, tray came later") << true << false;
    }
    void closingAfterAConnectAtStart() {
        QFETCH(bool, trayLater);
        QFETCH(bool, whileConnecting);
        Desktop desktop;
        QVERIFY(desktop.start(false));
        QFile hold(path(QStringLiteral("hold")));
        if (whileConnecting) QVERIFY(hold.open(QIODevice::WriteOnly));
        auto program = start({}, &desktop);
        program->command("connect " + path(QStringLiteral("config.json")).toLocal8Bit());
        QVERIFY(program->waitFor("first frame shown"));
        QVERIFY(program->waitFor(whileConnecting ? "vpn connecting" : "vpn connected"));
        if (trayLater) {
            QVERIFY(desktop.startTray());
            QTRY_VERIFY_WITH_TIMEOUT(program->state().value(QStringLiteral("trayAvailable")).toBool(), kWait);
            QVERIFY(closeToTray(*program, desktop));
            QCOMPARE(program->state().value(QStringLiteral("vpnState")).toString(), QStringLiteral("connected"));
            QVERIFY(program->trayAction(QStringLiteral("Выйти")));
        } else {
            QVERIFY(program->close());
            if (whileConnecting) QVERIFY(hold.remove());
        }
        QVERIFY(program->process.waitForFinished(kWait));
        QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->process.exitCode(), 0);
        // The session ended with the program: cleanup() finds no helper.
    }

    void withoutATrayClosingWhileConnectedMinimises() {
        auto program = startWindow();
        QVERIFY(program);
        QVERIFY(!program->state().value(QStringLiteral("trayAvailable")).toBool());
        QVERIFY(connectVpn(*program));

        QVERIFY(program->close());
        QCOMPARE(program->visibility(), QStringLiteral("minimized"));
        QVERIFY(!program->state().value(QStringLiteral("trayIconShown")).toBool());
        QCOMPARE(program->process.state(), QProcess::Running);

        QVERIFY(dropVpn(*program));
        QTRY_COMPARE_WITH_TIMEOUT(program->visibility(), QStringLiteral("windowed"), kWait);
    }

    void theStartLinkReachesTheApplication_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("initialLink");
        QTest::newRow("link") << QStringList{QString::fromLatin1(kLink)} << kLink;
        QTest::newRow("bare link") << QStringList{QStringLiteral("quorix://verified")} << QByteArray("quorix://verified");
        QTest::newRow("none") << QStringList{} << QByteArray("null");
        QTest::newRow("two arguments") << QStringList{QString::fromLatin1(kLink), QStringLiteral("x")} << QByteArray("null");
    }

    void theStartLinkReachesTheApplication() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, initialLink);
        auto program = startWindow(arguments);
        QVERIFY(program);
        QVERIFY(program->read().contains("initial-link " + initialLink + '\n'));
        QCOMPARE(program->state().value(QStringLiteral("pendingLink")).toString(), QString());
    }

    // Qt reads options of its own from a command line; the program's
    // command line is ours alone. If Qt honoured these, it would look for a
    // platform plug-in that does not exist and abort.
    void qtOptionsOnTheCommandLineAreNotHonoured() {
        auto program = startWindow({QStringLiteral("-platformpluginpath"), path(QStringLiteral("home")),
                                    QStringLiteral("-platform"), QStringLiteral("evil")});
        QVERIFY(program);
    }

    // polkit's rule for the helper matches the program and "--vpn-helper"
    // only; whatever follows must never open a window with those rights.
    void anElevatedCommandLineOfAnotherFormExitsWithoutAWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("Qt options") << QStringList{QStringLiteral("--vpn-helper"), QStringLiteral("-platformpluginpath"),
                                                   QStringLiteral("/home/u/plugins"), QStringLiteral("-platform"),
                                                   QStringLiteral("evil")};
        QTest::newRow("flag alone") << QStringList{QStringLiteral("--vpn-helper")};
        QTest::newRow("one too many") << QStringList{QStringLiteral("--vpn-helper"), QStringLiteral("p"),
                                                     QStringLiteral("1"), QStringLiteral("x")};
    }

    void anElevatedCommandLineOfAnotherFormExitsWithoutAWindow() {
        QFETCH(QStringList, arguments);
        auto program = start(arguments);
        QVERIFY(program->process.waitForFinished(kWait));
        QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->process.exitCode(), 1);
        QVERIFY(!program->read().contains("first frame shown"));
    }

    void aWindowStartedThroughPkexecRefuses() {
        QProcessEnvironment env = environment(nullptr);
        env.insert(QStringLiteral("PKEXEC_UID"), QString::number(::getuid()));
        auto program = start({}, nullptr, &env);
        QVERIFY(program->process.waitForFinished(kWait));
        QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->process.exitCode(), 1);
        QVERIFY(!program->read().contains("first frame shown"));
    }

    void aSecondStartHandsOverItsLinkAndLeaves() {
        auto program = startWindow();
        QVERIFY(program);
        const auto from = program->mark();
        QCOMPARE(startSecond({QString::fromLatin1(kLink)}), 0);
        QVERIFY(program->waitFor("link-event " + kLink + '\n', from));
        QCOMPARE(program->state().value(QStringLiteral("pendingLink")).toString(), QString());
    }

    void aSecondStartWithoutAVerifiedLinkChangesNothing() {
        auto program = startWindow();
        QVERIFY(program);
        // Minimised while connected, so bringing it to the front would show.
        QVERIFY(connectVpn(*program));
        QVERIFY(program->close());
        QCOMPARE(program->visibility(), QStringLiteral("minimized"));

        const auto from = program->mark();
        const QList<QStringList> secondStarts{
            {},
            {QStringLiteral("QUORIX://verified?code=abcdefgh")},
            {QStringLiteral("quorix://verifiedX")},
            {QStringLiteral("quorix://verified#code")},
            {QString::fromLatin1(kLink), QStringLiteral("extra")},
        };
        for (const QStringList& arguments : secondStarts) {
            QCOMPARE(startSecond(arguments), 0);
        }
        // A link afterwards still arrives, so the ones before were not lost
        // on the way: they were never sent.
        QCOMPARE(program->visibility(), QStringLiteral("minimized"));
        QCOMPARE(startSecond({QStringLiteral("quorix://verified")}), 0);
        QVERIFY(program->waitFor("link-event quorix://verified\n", from));
        QCOMPARE(program->read().mid(from).count("link-event"), 1);
    }

    void aCrashedInstanceDoesNotBlockTheNext() {
        auto crashed = startWindow();
        QVERIFY(crashed);
        const QString socket = QDir(runtimeDirectory()).filePath(QStringLiteral("quorix-vezuzi-vizidu-%1.socket").arg(::geteuid()));
        QVERIFY(S_ISSOCK(ModeOf(socket)));
        ::kill(static_cast<pid_t>(crashed->process.processId()), SIGKILL);
        QVERIFY(crashed->process.waitForFinished(kWait));
        QVERIFY2(S_ISSOCK(ModeOf(socket)), "the crash leaves its socket behind");

        auto program = startWindow();
        QVERIFY(program);
        const auto from = program->mark();
        QCOMPARE(startSecond({QString::fromLatin1(kLink)}), 0);
        QVERIFY(program->waitFor("link-event " + kLink, from));
    }

    void theHandOverFolderIsTheUsersAlone_data() {
        QTest::addColumn<QString>("runtimeMode");  // "private", "shared", "unset"
        QTest::addColumn<bool>("usesRuntimeFolder");
        QTest::newRow("private runtime folder") << QStringLiteral("private") << true;
        QTest::newRow("runtime folder open to others") << QStringLiteral("shared") << false;
        QTest::newRow("no runtime folder") << QStringLiteral("unset") << false;
    }

    void theHandOverFolderIsTheUsersAlone() {
        QFETCH(QString, runtimeMode);
        QFETCH(bool, usesRuntimeFolder);
        QProcessEnvironment env = environment(nullptr);
        if (runtimeMode == QStringLiteral("shared")) {
            QVERIFY(QFile::setPermissions(runtimeDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                  QFile::ReadOther | QFile::ExeOther));
        } else if (runtimeMode == QStringLiteral("unset")) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }
        auto program = start({}, nullptr, &env);
        QVERIFY(program->waitFor("first frame shown"));

        // Without one, a folder in the user's own cache: never a name in a
        // shared folder that another user could take first.
        const QString folder =
            usesRuntimeFolder ? runtimeDirectory() : path(QStringLiteral("home/.cache/quorix-vezuzi-vizidu"));
        QCOMPARE(ModeOf(folder) & 0777, mode_t(0700));
        QVERIFY(S_ISDIR(ModeOf(folder)));
        const QString socket = QDir(folder).filePath(QStringLiteral("quorix-vezuzi-vizidu-%1.socket").arg(::geteuid()));
        QVERIFY(S_ISSOCK(ModeOf(socket)));
        QCOMPARE(ModeOf(socket) & 077, mode_t(0));

        // And the hand-over finds it there.
        const auto from = program->mark();
        auto second = start({QString::fromLatin1(kLink)}, nullptr, &env);
        QVERIFY(second->process.waitForFinished(kWait));
        QCOMPARE(second->process.exitCode(), 0);
        QVERIFY(program->waitFor("link-event " + kLink, from));
    }

    void aPlantedFolderIsNotUsed_data() {
        QTest::addColumn<QString>("plant");
        QTest::newRow("folder open to everyone") << QStringLiteral("open");
        QTest::newRow("link to a folder") << QStringLiteral("link");
    }

    void aPlantedFolderIsNotUsed() {
        // Without a private runtime folder the program once fell back to the
        // temporary folder, where someone may have planted the name first.
        QFETCH(QString, plant);
        const QString folder = path(QStringLiteral("tmp/quorix-vezuzi-vizidu-%1").arg(::geteuid()));
        if (plant == QStringLiteral("open")) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else {
            QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
            QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("elsewhere"))).constData(), 0700) == 0);
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), folder));
        }
        QProcessEnvironment env = environment(nullptr);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // The plant neither keeps the program from starting nor gets
        // anything put into it.
        auto program = start({}, nullptr, &env);
        QVERIFY(program->waitFor("first frame shown"));
        QVERIFY(S_ISSOCK(ModeOf(path(QStringLiteral("home/.cache/quorix-vezuzi-vizidu/quorix-vezuzi-vizidu-%1.socket")
                                         .arg(::geteuid())))));
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    }

    void handOverPeersAreBoundedAndOnlyLinksPass() {
        auto program = startWindow();
        QVERIFY(program);
        const QString socketPath =
            QDir(runtimeDirectory()).filePath(QStringLiteral("quorix-vezuzi-vizidu-%1.socket").arg(::geteuid()));
        const auto send = [&](const QByteArray& bytes) {
            QLocalSocket peer;
            peer.connectToServer(socketPath);
            QVERIFY(peer.waitForConnected(kWait));
            peer.write(bytes);
            QVERIFY(peer.waitForBytesWritten(kWait) || peer.state() != QLocalSocket::ConnectedState);
            peer.disconnectFromServer();
            if (peer.state() != QLocalSocket::UnconnectedState) peer.waitForDisconnected(kWait);
        };
        const QByteArray prefix = "quorix://verified?code=";
        const QByteArray longest = prefix + QByteArray(8 * 1024 - prefix.size(), 'a');
        const QByteArray tooLong = longest + 'a';

        // A peer that connects and says nothing holds up nobody.
        QLocalSocket silent;
        silent.connectToServer(socketPath);
        QVERIFY(silent.waitForConnected(kWait));

        const auto from = program->mark();
        send("https://example.com/app/android/verified?status=email_verified");
        send("QUORIX://verified");
        send(tooLong);
        send(longest);
        QVERIFY(program->waitFor("link-event " + longest + '\n', from));
        QCOMPARE(program->read().mid(from).count("link-event"), 1);
    }
};

QTEST_GUILESS_MAIN(DesktopHostTest)
#include "desktop_host_test.moc"

// Real pieces for tests that drive the runtime stand-in: the stand-in as a
// child process, node servers that greet like the demo service's, and
// hand-made configuration documents in the shape the client builds.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <nlohmann/json.hpp>

namespace runtime_stub_test {

// A TCP listener on 127.0.0.1 that sends a short greeting to every client,
// then closes the connection.
class GreetingNode : public QObject {
    Q_OBJECT
public:
    explicit GreetingNode(QByteArray greeting = "quorix-node ready\n");
    quint16 port() const { return _server.serverPort(); }
    int acceptedCount() const { return _accepted; }
    const QByteArray& greeting() const { return _greeting; }

private:
    QTcpServer _server;
    QByteArray _greeting;
    int _accepted = 0;
};

// A loopback port that nothing listens on right now (bound, read, released).
quint16 freeLoopbackPort();

struct StubDocumentOptions {
    QList<quint16> nodePorts;         // one vless node per port, "quorix-node-N"
    quint16 apiPort = 0;              // 0: no control API block
    QString secret;
    QString selectorDefault = QStringLiteral("quorix-auto");
};

// Outbounds, groups and the control-API block as the client composes them.
nlohmann::ordered_json stubDocument(const StubDocumentOptions& options);

// The stand-in started as a child process with the document on its
// standard input (which is then closed).
class StubProcess {
public:
    StubProcess(const QString& command, const QByteArray& document,
                const QProcessEnvironment& extraEnvironment = {});
    ~StubProcess();
    QProcess& process() { return *_process; }
    // Waits for the process to end; -1 when it is still running afterwards.
    int waitForExitCode(int timeoutMs);
    QByteArray output();
    // SIGTERM, then wait; returns the exit code.
    int terminate();

private:
    std::unique_ptr<QProcess> _process;
    QByteArray _allOutput;  // for the sanitizer check at the end
};

QString runtimeStubPath();

}  // namespace runtime_stub_test

/*
 * Feeds a generated JSON configuration to the runtime stub as a child process and gives that child
 * local TCP listeners to connect to. A test usually opens the listeners first, puts their ports
 * into the document, then passes the serialized document to the process object, which writes it to
 * standard input and closes the pipe. Output is gathered piece by piece and searched for sanitizer
 * reports when the process object is destroyed, so a test can fail at that point too. The
 * listeners answer from the test's own thread and need its event loop to run.
 */
#include "runtime_stub_harness.h"
#include "tests/support/build_tree_path.h"

#include "../../support/child_sanitizer_logs.h"

#include <QHostAddress>
#include <QTcpSocket>
#if __has_include(<QTest>)
#include <QTest>
// Lets the destructor below report through Qt Test where it is available; other builds have only
// qFatal.
#define QUORIX_HAVE_QTEST 1
#endif

namespace runtime_stub_test {

GreetingNode::GreetingNode(QByteArray greeting) : _greeting(std::move(greeting)) {
    // Port 0 lets the system choose a free port, which port() then reports.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            ++_accepted;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(_greeting);
            // Closing this way first lets the queued greeting go out; an abort could discard it.
            socket->disconnectFromHost();
        }
    });
}

// The probe stops listening when it goes out of scope, which frees the number for the child to
// bind.
quint16 freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Order matters here. For two ports the outbounds are node-1, node-2, the sentinel, quorix-auto,
// probe-1, probe-2, quorix-route and direct.
nlohmann::ordered_json stubDocument(const StubDocumentOptions& options) {
    using Json = nlohmann::ordered_json;
    Json outbounds = Json::array();
    Json nodeTags = Json::array();
    for (int i = 0; i < options.nodePorts.size(); ++i) {
        const std::string tag = "quorix-node-" + std::to_string(i + 1);
        nodeTags.push_back(tag);
        outbounds.push_back({{"type", "vless"},
                             {"tag", tag},
                             {"server", "127.0.0.1"},
                             {"server_port", options.nodePorts[i]},
                             {"domain_resolver", "bootstrap-dns"},
                             {"uuid", "3f1c2a9e-8d5b-4c7e-9a10-6b2f4e8d1c35"}});
    }
    outbounds.push_back({{"type", "block"}, {"tag", "quorix-measurement-sentinel"}});
    const auto group = [](const std::string& tag, const Json& members) {
        return Json{{"type", "urltest"},       {"tag", tag},
                    {"outbounds", members},    {"url", "https://www.gstatic.com/generate_204"},
                    {"interval", "3m"},        {"tolerance", 50},
                    {"idle_timeout", "30m"},   {"interrupt_exist_connections", false}};
    };
    outbounds.push_back(group("quorix-auto", nodeTags));
    // One group per node, with the blocking sentinel as second member, so each node is also tested
    // apart from the others in quorix-auto.
    for (std::size_t i = 0; i < nodeTags.size(); ++i) {
        outbounds.push_back(group("quorix-probe-" + std::to_string(i + 1),
                                  Json::array({nodeTags[i], "quorix-measurement-sentinel"})));
    }
    // The selector offers quorix-auto and the nodes, three members for two nodes. The probe
    // groups, the sentinel and "direct" stay outside, so they cannot be selected.
    Json selectorMembers = Json::array({"quorix-auto"});
    for (const auto& tag : nodeTags) {
        selectorMembers.push_back(tag);
    }
    outbounds.push_back({{"type", "selector"},
                         {"tag", "quorix-route"},
                         {"outbounds", selectorMembers},
                         {"default", options.selectorDefault.toStdString()},
                         {"interrupt_exist_connections", true}});
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});

    Json clashApi = Json::object();
    // With port 0 the `clash_api` object stays in the document but empty, which the parser reads
    // as no control API; the secret is then left out as well.
    if (options.apiPort != 0) {
        clashApi["external_controller"] = "127.0.0.1:" + std::to_string(options.apiPort);
        clashApi["secret"] = options.secret.toStdString();
    }
    return Json{
        {"log", {{"disabled", true}}},
        {"dns", {{"servers", Json::array({{{"type", "local"}, {"tag", "bootstrap-dns"}}})},
                 {"final", "bootstrap-dns"}}},
        {"inbounds", Json::array()},
        {"outbounds", outbounds},
        {"experimental", {{"clash_api", clashApi}}},
        {"route", {{"default_domain_resolver", "bootstrap-dns"},
                   {"auto_detect_interface", true},
                   {"final", "quorix-route"}}},
    };
}

StubProcess::StubProcess(const QString& command, const QByteArray& document,
                         const QProcessEnvironment& extraEnvironment)
    : _process(std::make_unique<QProcess>()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inserted after the system's variables, so a value given by the test wins over an inherited
    // one of the same name.
    environment.insert(extraEnvironment);
    _process->setProcessEnvironment(environment);
    // Messages on standard error then show up in output() and in the sanitizer search too.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->start(runtimeStubPath(), {command, QStringLiteral("-c"), QStringLiteral("stdin")});
    _process->waitForStarted();
    _process->write(document);
    // The child sees end of input once the document has been written.
    _process->closeWriteChannel();
}

// A stand-in still running ends on SIGTERM (its normal way out), so that
// its leak check runs; then everything it printed is searched for sanitizer
// reports. Either failing fails the test.
StubProcess::~StubProcess() {
    std::string problem;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(10000)) {
            _process->kill();
            _process->waitForFinished(3000);
            problem = "the runtime stand-in ignored SIGTERM and was killed (no leak check ran)\n";
        }
    }
    // Called for its side effect: it moves the unread rest into `_allOutput` before the search.
    output();
    const std::string report = quorix::testing::SanitizerReportIn(_allOutput.toStdString());
    if (!report.empty()) problem += "sanitizer report of the runtime stand-in:\n" + report;
    if (problem.empty()) return;
#ifdef QUORIX_HAVE_QTEST
    if (QTest::currentTestFunction() != nullptr) {
        QTest::qFail(problem.c_str(), __FILE__, __LINE__);
        return;
    }
#endif
    // Reached without Qt Test or outside a running test function, where no test could be marked as
    // failed; this ends the whole program.
    qFatal("%s", problem.c_str());
}

// The state is checked first because waitForFinished returns false for a process that has already
// ended. A crash also gives -1, so -1 alone does not prove that the process is still running.
int StubProcess::waitForExitCode(int timeoutMs) {
    if (_process->state() != QProcess::NotRunning && !_process->waitForFinished(timeoutMs)) {
        return -1;
    }
    return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

// Returns only what arrived since the previous call, while the full text is kept for the
// destructor.
QByteArray StubProcess::output() {
    const QByteArray fresh = _process->readAll();
    _allOutput += fresh;
    return fresh;
}

// An exit code comes back only if the child handles the signal and exits by itself; death by the
// signal counts as a crash and gives -1.
int StubProcess::terminate() {
    _process->terminate();
    return waitForExitCode(5000);
}

QString runtimeStubPath() { return QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_RUNTIME_STUB_PATH)); }

}  // namespace runtime_stub_test

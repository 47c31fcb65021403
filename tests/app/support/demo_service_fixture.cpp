/*
 * Runs the demo service as a child process, drives it through its admin calls over TLS, and can
 * put a recording HTTPS proxy in front of it. The service writes its port and admin token to a
 * ready file, which the constructor waits for, since later calls need both. The proxy has to be
 * built after the service and destroyed before it: it keeps a reference to the service and issues
 * its certificate from the service's CA. Its handlers run on server threads, so a mutex guards the
 * recorded requests. Shutting the service down also checks its logs for sanitizer reports.
 */
#include "demo_service_fixture.h"
#include "tests/support/build_tree_path.h"

#include "tls_material.h"
#include "../../support/child_sanitizer_logs.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include <sys/prctl.h>

namespace quorix::testing {

DemoService::DemoService() {
    if (!_directory.isValid()) throw std::runtime_error("no temporary directory");
    const QString ready = _directory.filePath(QStringLiteral("ready.json"));
    _process.setProgram(QString::fromStdString(quorix::testing::BuildTreePath(DEMO_SERVICE_BINARY)));
    // Port 0 lets the system choose a free port, so services of parallel test runs do not collide;
    // the real number comes back in the ready file.
    _process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ca-file"), caFile(),
                           QStringLiteral("--ready-file"), ready, QStringLiteral("--device-activation-delay"),
                           QStringLiteral("0")});
    // The service logs every request line; keep it out of the test output.
    _process.setStandardOutputFile(_directory.filePath(QStringLiteral("stdout.log")));
    _process.setStandardErrorFile(_directory.filePath(QStringLiteral("stderr.log")));
    // A test that aborts must not leave its service running.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process.start();
    if (!_process.waitForStarted(10000)) throw std::runtime_error("cannot start the demo service");

    QDeadlineTimer deadline(30000);
    // Looks every 20 ms for up to 30 s. The file is the sign that port and token are known; a
    // started process alone does not mean that.
    while (!QFile::exists(ready)) {
        if (_process.state() == QProcess::NotRunning) throw std::runtime_error("the demo service exited at start");
        if (deadline.hasExpired()) throw std::runtime_error("the demo service did not start");
        QThread::msleep(20);
    }
    QFile file(ready);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the ready file");
    const nlohmann::json info = nlohmann::json::parse(file.readAll().toStdString());
    // at() throws when a key is missing, so no DemoService exists without its port and token.
    _port = info.at("port").get<int>();
    _adminToken = info.at("admin_token").get<std::string>();
}

DemoService::~DemoService() {
    // Has to run before terminate, because it asks the live service for its tokens and
    // credentials.
    noteIssuedSecrets();
    // SIGTERM ends the service in order, so its leak check runs; a kill is
    // the last resort and fails the test.
    std::string problem;
    _process.terminate();
    if (!_process.waitForFinished(30000)) {
        _process.kill();
        _process.waitForFinished(5000);
        problem = "the demo service ignored SIGTERM and was killed (no leak check ran)\n";
    }
    // The service's output goes to files of its own.
    for (const char* name : {"stderr.log", "stdout.log"}) {
        // Read after the process has ended, when a leak report written at exit is in the file as
        // well.
        const std::string report = SanitizerReportIn(FileText(_directory.filePath(QLatin1String(name)).toStdString()));
        if (!report.empty()) problem += "sanitizer report of the demo service (" + std::string(name) + "):\n" + report;
    }
    if (problem.empty()) return;
    // A destructor must not throw, so the problem is reported in one of two ways: inside a test
    // function it fails that test, outside of one there is nothing to fail and the run is aborted.
    if (QTest::currentTestFunction() != nullptr) {
        QTest::qFail(problem.c_str(), __FILE__, __LINE__);
    } else {
        qFatal("%s", problem.c_str());
    }
}

// Every token the service issued and every device credential it handed out,
// for the secret scan of the end-to-end run.
void DemoService::noteIssuedSecrets() {
    // Called from the destructor, so no exception may leave it. Whatever was noted before a
    // failure is still saved at the end.
    try {
        // Held in locals: a range over a member of a temporary would outlive it.
        const nlohmann::json issued = adminJson("GET", "/__admin/issued-tokens");
        for (const auto& token : issued.at("tokens")) _notes.note("tokens", token.get<std::string>());
        const nlohmann::json accounts = adminJson("GET", "/__admin/state").value("accounts", nlohmann::json::array());
        for (const auto& account : accounts) {
            for (const auto& device : account.value("devices", nlohmann::json::array())) {
                for (const char* key : {"node_uuid", "node_password", "subscription_token"}) {
                    // A device may lack some of these keys or hold null in them; get would throw
                    // on a null and end the collection for the remaining accounts.
                    if (device.contains(key) && device[key].is_string()) {
                        _notes.note("credentials", device[key].get<std::string>());
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // A service that is gone leaves the note missing; the scan says so.
    }
    _notes.save();
}

QString DemoService::origin() const { return QStringLiteral("https://localhost:%1").arg(_port); }

// One path for three users: the service gets it as an argument, client() trusts it, and the proxy
// looks for the CA key beside it.
QString DemoService::caFile() const { return _directory.filePath(QStringLiteral("ca.pem")); }

// Hands out a new connection on each call, so the proxy's handler threads share none. The
// certificate is checked against the service's own CA, which the system does not know.
std::unique_ptr<httplib::SSLClient> DemoService::client() const {
    auto client = std::make_unique<httplib::SSLClient>("localhost", _port);
    client->set_ca_cert_path(caFile().toStdString().c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(20, 0);
    return client;
}

// Returns the status whatever it is and throws only when there was no answer, so callers can check
// for refusals. A method other than DELETE or GET is sent as POST, and a null body as an empty
// text.
int DemoService::admin(const std::string& method, const std::string& path, const nlohmann::json& body) {
    auto http = client();
    const httplib::Headers headers = {{"X-Quorix-Admin-Token", _adminToken}};
    const std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result result = method == "DELETE" ? http->Delete(path.c_str(), headers)
                             : method == "GET"  ? http->Get(path.c_str(), headers)
                                                : http->Post(path.c_str(), headers, text, "application/json");
    if (!result) throw std::runtime_error("admin call failed: " + path);
    return result->status;
}

// Stricter than admin: a status outside 200 to 299 throws too, since there would be no useful JSON
// to parse. Anything but GET goes out as POST, DELETE included.
nlohmann::json DemoService::adminJson(const std::string& method, const std::string& path, const nlohmann::json& body) {
    auto http = client();
    const httplib::Headers headers = {{"X-Quorix-Admin-Token", _adminToken}};
    const std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result result = method == "GET" ? http->Get(path.c_str(), headers)
                                             : http->Post(path.c_str(), headers, text, "application/json");
    if (!result || result->status / 100 != 2) throw std::runtime_error("admin call failed: " + path);
    return nlohmann::json::parse(result->body);
}

int DemoService::requestCount(const std::string& path) {
    // The path is itself a query value here, so a "?" or "&" inside it must be encoded or it would
    // cut the value short.
    return adminJson("GET", "/__admin/requests?path=" + httplib::detail::encode_query_param(path)).at("count").get<int>();
}

QString DemoService::releaseKeyFile() const { return _directory.filePath(QStringLiteral("release-signing-key.pem")); }

// A fault with a count leaves this list once it is used up, so a test can poll it to learn that
// the service has taken a request.
nlohmann::json DemoService::faults() const {
    auto http = client();
    httplib::Result result = http->Get("/__admin/faults", {{"X-Quorix-Admin-Token", _adminToken}});
    if (!result || result->status != 200) throw std::runtime_error("cannot list the faults");
    return nlohmann::json::parse(result->body).at("faults");
}

// A missing header and an empty one both give an empty string; look in headers directly where the
// difference matters.
std::string RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

RecordingProxy::RecordingProxy(const DemoService& service) : _service(service) {
    bool created = false;
    const QByteArray caFile = service.caFile().toLocal8Bit();
    const std::filesystem::path caPath(caFile.toStdString());
    const demo::CertifiedKey authority =
        demo::loadOrCreateCertificateAuthority(caPath, caPath.parent_path() / "ca-key.pem", created);
    // A newly made CA would mean that the proxy's certificate does not come from the authority the
    // running service uses.
    if (created) throw std::runtime_error("the service's CA was not found");
    const demo::CertifiedKey identity = demo::issueServerCertificate(authority);
    _server = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
    // Ordinary routes rather than a pre-routing handler: only they see the body.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        forward(request, response);
    };
    _server->Get(".*", handler);
    _server->Post(".*", handler);
    _server->Put(".*", handler);
    _server->Patch(".*", handler);
    _server->Delete(".*", handler);
    // Bound here and not on the thread, so the port is known when the constructor returns.
    // Listening blocks and gets a thread of its own; the wait after it lets clients connect at
    // once.
    _port = _server->bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server->listen_after_bind(); });
    while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

RecordingProxy::~RecordingProxy() {
    // Stopping makes the listen call return; joining first would wait for it forever.
    _server->stop();
    _thread.join();
}

void RecordingProxy::forward(const httplib::Request& request, httplib::Response& response) {
    {
        // Held for the recording alone, so a request that the service delays does not block
        // others. Recording comes before forwarding, so requests that get no answer are listed
        // too.
        const std::lock_guard lock(_mutex);
        _requests.push_back(RecordedRequest{request.method, request.target, request.headers, request.body});
    }
    auto upstream = _service.client();
    // The target is passed on as it arrived, already encoded; encoding it again would turn "%20"
    // into "%2520".
    upstream->set_url_encode(false);
    httplib::Request outgoing;
    outgoing.method = request.method;
    outgoing.path = request.target;
    for (const auto& [name, value] : request.headers) {
        // Host and Content-Length belong to the new connection and are set again for it. The four
        // address entries are added by httplib's server and were not sent by the client.
        if (name == "Host" || name == "Content-Length" || name == "REMOTE_ADDR" || name == "REMOTE_PORT" ||
            name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
            continue;
        }
        outgoing.headers.emplace(name, value);
    }
    outgoing.body = request.body;
    httplib::Response answer;
    httplib::Error error = httplib::Error::Success;
    if (!upstream->send(outgoing, answer, error)) {
        // The service dropped the connection: drop ours too.
        response.status = 502;
        response.set_content("", "text/plain");
        return;
    }
    response.status = answer.status;
    // Just these three headers reach the client; length and connection headers are this server's
    // own to set. A test that relies on another header needs it added here.
    for (const auto& [name, value] : answer.headers) {
        if (name == "Content-Type" || name == "Set-Cookie" || name == "ETag") response.headers.emplace(name, value);
    }
    response.body = answer.body;
}

// Returns a copy made under the lock, so the caller can walk through it while handler threads add
// more.
std::vector<RecordedRequest> RecordingProxy::requests() const {
    const std::lock_guard lock(_mutex);
    return _requests;
}

std::vector<RecordedRequest> RecordingProxy::matching(const std::string& method, const std::string& prefix) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : requests()) {
        // rfind with position 0 compares at the start only. The target includes the query, and the
        // prefix "/api/v1/me" also matches "/api/v1/me/vpn-devices".
        if (request.method == method && request.target.rfind(prefix, 0) == 0) found.push_back(request);
    }
    return found;
}

void RecordingProxy::clear() {
    const std::lock_guard lock(_mutex);
    _requests.clear();
}

}  // namespace quorix::testing

// The demo service as a real child process on a free loopback port, with its
// own CA in a private temporary directory, plus a recording HTTPS proxy in
// front of it that keeps every request exactly as it arrived (method,
// target, headers, body bytes) before passing it on.
#pragma once

#include "tests/support/secret_notes.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorix::testing {

class DemoService {
public:
    // Accounts of the service's built-in seed; both use kPassword.
    static constexpr const char* kPaidEmail = "demo@quorix.test";
    static constexpr const char* kFreshEmail = "trial@quorix.test";
    static constexpr const char* kPassword = "demo-password";

    DemoService();
    ~DemoService();

    QString origin() const;
    QString caFile() const;
    int port() const { return _port; }

    // Calls the admin API; returns the status.
    int admin(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    // The same, for calls whose answer matters; throws unless it is a 2xx
    // with a JSON body.
    nlohmann::json adminJson(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    // How many requests the service received for this exact path.
    int requestCount(const std::string& path);
    // The public key the service signs releases with (PEM).
    QString releaseKeyFile() const;
    void addFault(const nlohmann::json& rule) { admin("POST", "/__admin/faults", rule); }
    void clearFaults() { admin("DELETE", "/__admin/faults"); }
    // Rules still in force; a rule with a count leaves once a request has used it up.
    nlohmann::json faults() const;

    std::unique_ptr<httplib::SSLClient> client() const;

private:
    void noteIssuedSecrets();

    QTemporaryDir _directory;
    QProcess _process;
    SecretNotes _notes;
    int _port = 0;
    std::string _adminToken;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

class RecordingProxy {
public:
    explicit RecordingProxy(const DemoService& service);
    ~RecordingProxy();

    // The proxy's origin; its certificate is issued by the service's CA.
    QString origin() const { return QStringLiteral("https://localhost:%1").arg(_port); }

    std::vector<RecordedRequest> requests() const;
    // Requests with this method whose target starts with `prefix`.
    std::vector<RecordedRequest> matching(const std::string& method, const std::string& prefix) const;
    void clear();

private:
    void forward(const httplib::Request& request, httplib::Response& response);

    const DemoService& _service;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::vector<RecordedRequest> _requests;
};

}  // namespace quorix::testing

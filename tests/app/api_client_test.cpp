// The service client over real HTTPS against the demo service process (with
// its fault injection), through a recording proxy where the test checks
// what the service received.
#include "api_client.h"

// moc cannot parse cpp-httplib's header; it needs none of it.
#ifndef Q_MOC_RUN
#include "support/demo_service_fixture.h"
#endif
#include "support/memory_secure_storage.h"
#include "tests/support/await_task.h"

#include <QTest>

#include <functional>

using quorix::testing::awaitTask;
using quorix::testing::DemoService;
using quorix::testing::MemorySecureStorage;
using quorix::testing::RecordedRequest;
using quorix::testing::RecordingProxy;
using nlohmann::json;

namespace {

const std::string kSessionKey = VezuziSessionStore::kSessionKey;

// One application's worth of client: storage handler, store, metadata, client.
struct ClientRig {
    // The store is built on storage.client(), so the storage is declared first; members are
    // destroyed in reverse order, which makes it the last to go.
    MemorySecureStorage storage;
    std::shared_ptr<VezuziSessionStore> store;
    std::unique_ptr<ApiClient> client;

    // The options come by value and their origin and CA file are overwritten here, so a test sets
    // only the limits it cares about.
    ClientRig(const QString& origin, const QString& caFile, ApiClientOptions options) {
        store = std::make_shared<VezuziSessionStore>(storage.client());
        options.baseUrl = origin;
        options.extraCaFile = caFile;
        client = std::make_unique<ApiClient>(store, std::make_shared<PlatformMetadataProvider>(store), options);
    }
};

// Runs `task` and returns the ApiException it fails with.
template <typename T>
ApiException failureOf(QCoro::Task<T> task) {
    try {
        // The task's result is dropped; only its failure counts. Exceptions of other types pass
        // through to the test, and a call that succeeds reaches the throw below, so an unexpected
        // success cannot count as a pass.
        awaitTask(std::move(task));
    } catch (const ApiException& error) {
        return error;
    }
    throw std::runtime_error("the call did not fail with an ApiException");
}

json bodyOf(const RecordedRequest& request) { return json::parse(request.body); }

// Key order as sent, which json (sorted) would hide.
std::vector<std::string> keysOf(const RecordedRequest& request) {
    std::vector<std::string> keys;
    const auto body = nlohmann::ordered_json::parse(request.body);
    for (const auto& item : body.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace

// One service process and one proxy serve all the tests, while each test builds its own rig and
// with it a new storage, store and client. A session therefore exists in a test only after signIn,
// or after a record is put into the storage and initialize() reads it.
class ApiClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DemoService> _service;
    std::unique_ptr<RecordingProxy> _proxy;

    std::unique_ptr<ClientRig> directRig(ApiClientOptions options = {}) {
        return std::make_unique<ClientRig>(_service->origin(), _service->caFile(), options);
    }
    // For tests that look at _proxy afterwards: the requests of a direct rig do not pass through
    // the recorder. The CA file is the service's in both cases.
    std::unique_ptr<ClientRig> proxiedRig(ApiClientOptions options = {}) {
        return std::make_unique<ClientRig>(_proxy->origin(), _service->caFile(), options);
    }
    // A refused login leaves awaitTask as an exception and ends the test here, so callers can rely
    // on a session afterwards.
    void signIn(ClientRig& rig, const char* email = DemoService::kPaidEmail) {
        awaitTask(rig.client->login(QString::fromLatin1(email), QString::fromLatin1(DemoService::kPassword)));
    }

private Q_SLOTS:
    void initTestCase() {
        _service = std::make_unique<DemoService>();
        _proxy = std::make_unique<RecordingProxy>(*_service);
    }
    void init() {
        // A fault that an aborted test did not use up would otherwise hit the next test, and
        // requests recorded earlier would spoil the exact counts that tests compare.
        _service->clearFaults();
        _proxy->clear();
    }
    void cleanupTestCase() {
        // The proxy was built on the service, so it goes first.
        _proxy.reset();
        _service.reset();
    }

    void mapsFailedAnswersToCodes_data() {
        QTest::addColumn<QByteArray>("fault");  // JSON rule without the path
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");  // -1: none
        // A code in the answer's body wins over the HTTP status: 409 with device_limit_reached is
        // reported under that code, and the status is still kept beside it.
        QTest::newRow("detail code") << QByteArray(R"({"kind":"status","status":409,"code":"device_limit_reached"})")
                                     << false << "device_limit_reached" << 409;
        // With no body to read, the code is made from the status, here 409 giving http_409.
        QTest::newRow("empty error body") << QByteArray(R"({"kind":"empty","status":409})") << false << "http_409"
                                          << 409;
        // The same HTML answer is judged by the kind of call. Where a JSON body is required it is
        // invalid_server_response; where an empty answer is fine the body does not matter and 502
        // becomes http_502. Both keep the status 502.
        QTest::newRow("html error page") << QByteArray(R"({"kind":"html","status":502})") << false
                                         << "invalid_server_response" << 502;
        QTest::newRow("html error page, empty ok") << QByteArray(R"({"kind":"html","status":502})") << true
                                                   << "http_502" << 502;
        // The service's code arrives under status 400 here. It is reported as it is and the call
        // is not repeated, and the check at the end of the test shows that the session survives
        // it.
        QTest::newRow("401 with a service code") << QByteArray(R"({"kind":"status","status":400,"code":"invalid_vizidu_token"})")
                                                 << false << "invalid_vizidu_token" << 400;
        // The status was a success, so it would mislead in an error about the body: the exception
        // carries none, which the test reads as -1.
        QTest::newRow("malformed JSON on success") << QByteArray(R"({"kind":"malformed_json","status":200})") << false
                                                   << "invalid_server_response" << -1;
        QTest::newRow("invalid UTF-8 on success") << QByteArray(R"({"kind":"invalid_utf8","status":200})") << false
                                                  << "invalid_server_response" << -1;
        // No HTTP answer arrived in this row or the next, so there is no status to report. The two
        // stay apart by code: network_error for a broken connection, request_timeout for a late
        // answer.
        QTest::newRow("connection dropped") << QByteArray(R"({"kind":"drop"})") << false << "network_error" << -1;
        QTest::newRow("answer too slow") << QByteArray(R"({"kind":"delay","delay_ms":1500})") << false
                                         << "request_timeout" << -1;
    }
    void mapsFailedAnswersToCodes() {
        QFETCH(QByteArray, fault);
        QFETCH(bool, allowEmpty);
        QFETCH(QString, code);
        QFETCH(int, status);
        ApiClientOptions options;
        // Less than the 1500 ms that the slow row delays its answer, so that row runs into the
        // limit. The other rows share the limit, so their answers, and the sign-in's, have to
        // start within 500 ms.
        options.responseStartLimit = std::chrono::milliseconds(500);
        auto rig = directRig(options);
        // Both calls need a session; without one they would fail with authentication_required
        // instead of the row's code.
        signIn(*rig);
        json rule = json::parse(fault.toStdString());
        // deleteDevice is sent "empty ok", getMe is not; both are authorized.
        rule["path"] = allowEmpty ? "/api/v1/me/vpn-devices/*" : "/api/v1/me";
        // One use only: if the client quietly repeated the call, the second try would meet no
        // fault. For getMe it would then succeed, and failureOf would report that as an error.
        rule["count"] = 1;
        _service->addFault(rule);

        const ApiException error = allowEmpty ? failureOf(rig->client->deleteDevice(QStringLiteral("nope")))
                                              : failureOf(rig->client->getMe());
        QCOMPARE(error.code(), code);
        QCOMPARE(error.statusCode().value_or(-1), status);
        QVERIFY(!error.userMessage().isEmpty());
        // None of these failures is a reason to sign the user out.
        QVERIFY(rig->client->hasSession());
    }

    void readsAnswerBodiesLeniently() {
        const auto response = [](int status, const char* body, const char* type = "application/json") {
            HttpResponse r;
            r.status = status;
            r.body = body;
            r.contentType = type;
            return r;
        };
        // A detail that is not a string is passed over and the string in error is used instead.
        // With neither usable, as in the next line, the status supplies the code: http_409.
        QCOMPARE(responseErrorCode(response(409, R"({"detail":["x"],"error":"conflict_code"})"), false),
                 QStringLiteral("conflict_code"));
        QCOMPARE(responseErrorCode(response(409, R"({"detail":5})"), false), QStringLiteral("http_409"));
        // Valid JSON that is not an object counts as an answer without a code, hence http_500.
        // Text that is not JSON, as in the next check, is invalid_server_response unless the last
        // argument allows an empty answer.
        QCOMPARE(responseErrorCode(response(500, R"(["detail"])"), false), QStringLiteral("http_500"));
        QCOMPARE(responseErrorCode(response(500, "<html>"), false), QStringLiteral("invalid_server_response"));
        QCOMPARE(responseErrorCode(response(500, "<html>"), true), QStringLiteral("http_500"));
        // An array and an empty body both decode to an empty object, so callers look for fields
        // and need no separate check for the body's shape.
        QVERIFY(decodeJsonObject(response(200, "[1,2]")).empty());
        QVERIFY(decodeJsonObject(response(200, "")).empty());
        QVERIFY(decodeJsonObject(response(200, R"({"a":1})", "application/json; charset=UTF-8"))["a"] == 1);
        // A declared charset other than UTF-8 is refused even though these two bytes would read
        // the same in either. The name is compared without regard to case, as the UTF-8 line above
        // shows.
        QVERIFY_THROWS_EXCEPTION(ApiException, decodeJsonObject(response(200, "{}", "application/json; charset=koi8-r")));
    }

    void parsesTheRefreshCookie_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("cookie");  // empty: none
        QTest::newRow("with attributes") << "quorix_refresh=abc; Path=/api; HttpOnly; Secure" << "quorix_refresh=abc";
        // The cookie is the part before the first semicolon, trimmed on both sides.
        QTest::newRow("padded") << "  a=b  ;x" << "a=b";
        // Two Set-Cookie headers can reach the parser joined by a comma. Cutting at the first
        // semicolon leaves the first cookie, a=1, and the second one is dropped with the
        // attributes.
        QTest::newRow("two joined") << "a=1; Path=/, theme=dark" << "a=1";
        // Only the first = separates name from value; later ones belong to the value.
        QTest::newRow("value holds =") << "a=b=c; Path=/" << "a=b=c";
        // A cookie needs both a name and a value, so an = at either end of the pair gives none.
        QTest::newRow("leading =") << "=abc; Path=/" << "";
        QTest::newRow("trailing =") << "quorix_refresh=; Path=/" << "";
        QTest::newRow("no =") << "quorix_refresh; Path=/" << "";
        // The pair is later sent back in a Cookie header, where a line break would end the header
        // early. The next row shows that a break at the very end is refused too and not trimmed
        // away like a space.
        QTest::newRow("line feed") << "a=b\nc=d" << "";
        QTest::newRow("carriage return") << "a=b\r" << "";
        QTest::newRow("empty") << "" << "";
    }
    void parsesTheRefreshCookie() {
        QFETCH(QString, header);
        QFETCH(QString, cookie);
        // A missing cookie becomes an empty string here, which is why the table can write none as
        // an empty text.
        QCOMPARE(webCookieFromSetCookie(header).value_or(QString()), cookie);
    }

    void signInNeedsAUsableCookie_data() {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("signsIn");
        QTest::addColumn<QString>("cookieName");
        QTest::newRow("none") << "none" << false << "";
        QTest::newRow("no_equals") << "no_equals" << false << "";
        QTest::newRow("leading_equals") << "leading_equals" << false << "";
        QTest::newRow("trailing_equals") << "trailing_equals" << false << "";
        // The rows from here on sign in: the first usable pair is taken whatever its name, so a
        // cookie called quorix_other serves as well as quorix_refresh.
        QTest::newRow("multiple") << "multiple" << true << "quorix_refresh=";
        QTest::newRow("foreign_name") << "foreign_name" << true << "quorix_other=";
    }
    void signInNeedsAUsableCookie() {
        QFETCH(QString, variant);
        QFETCH(bool, signsIn);
        QFETCH(QString, cookieName);
        // The fault changes the cookie of one login answer. Each row's variant names the form of
        // the Set-Cookie header the service is to send.
        _service->addFault({{"path", "/api/v1/auth/web/login"}, {"kind", "set_cookie"},
                            {"cookie", variant.toStdString()}, {"count", 1}});
        auto rig = directRig();
        // The password was accepted, but without a usable cookie the session could never be
        // refreshed. The login must fail as a whole and leave nothing behind, neither in memory
        // nor in storage.
        if (!signsIn) {
            QCOMPARE(failureOf(rig->client->login(QString::fromLatin1(DemoService::kPaidEmail),
                                                  QString::fromLatin1(DemoService::kPassword)))
                         .code(),
                     QStringLiteral("invalid_auth_response"));
            QVERIFY(!rig->client->hasSession());
            QVERIFY(!rig->storage.values.contains(kSessionKey));
            return;
        }
        signIn(*rig);
        const json stored = json::parse(rig->storage.values.at(kSessionKey));
        QVERIFY(QString::fromStdString(stored["refresh_token"]).startsWith(cookieName));
        // What is stored is the bare name=value pair, ready to be sent back as a Cookie header;
        // attributes such as Path must be gone.
        QVERIFY(!QString::fromStdString(stored["refresh_token"]).contains(u';'));
    }

    void concurrentUnauthorizedRequestsShareOneRefresh() {
        auto rig = proxiedRig();
        signIn(*rig);
        const std::string tokenBefore = json::parse(rig->storage.values.at(kSessionKey))["vizidu_token"];
        // Only the service forgets the tokens. The client still believes in its own, so every
        // caller sends the old token first and learns of the expiry from a 401.
        _service->admin("POST", "/__admin/expire-access-tokens");
        _proxy->clear();

        constexpr int kCallers = 100;
        int succeeded = 0;
        int finished = 0;
        std::vector<QCoro::Task<void>> callers;
        for (int i = 0; i < kCallers; ++i) {
            // The lambda captures nothing and takes what it needs as parameters. Parameters are
            // kept in the coroutine's frame, while captures would live in the lambda object, which
            // is gone at the end of this statement although the coroutine is still suspended.
            callers.push_back([](ApiClient& client, int& ok, int& done) -> QCoro::Task<void> {
                try {
                    const AccountUser user = co_await client.getMe();
                    if (user.email() == QLatin1String(DemoService::kPaidEmail)) ++ok;
                } catch (...) {
                }
                // Counted after failures as well, so that the wait below ends even when calls
                // fail; the comparison of succeeded then shows how many did.
                ++done;
            }(*rig->client, succeeded, finished));
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished, kCallers, 60000);
        QCOMPARE(succeeded, kCallers);
        // All the callers that got a 401 must wait for the same refresh. As the service rotates
        // the cookie each time, a second refresh with the old cookie could be refused and end the
        // session.
        QCOMPARE(_proxy->matching("POST", "/api/v1/auth/web/refresh").size(), size_t(1));
        // Each caller asks twice, once with the expired token and once with the new one: 2 * 100 =
        // 200 requests.
        QCOMPARE(_proxy->matching("GET", "/api/v1/me").size(), size_t(2 * kCallers));
        const json stored = json::parse(rig->storage.values.at(kSessionKey));
        QVERIFY(stored["vizidu_token"] != tokenBefore);
    }

    void refusedRefreshEndsTheSession() {
        auto rig = proxiedRig();
        signIn(*rig);
        _service->admin("POST", "/__admin/expire-access-tokens");
        // The service is still reachable but turns the refresh down, which is what separates this
        // test from the next one, where the refresh gets no answer at all.
        _service->admin("POST", "/__admin/refuse-refresh", {{"enabled", true}});
        _proxy->clear();

        int done = 0;
        std::vector<int> statuses;
        const auto caller = [](ApiClient& client, std::vector<int>& seen, int& count) -> QCoro::Task<void> {
            try {
                co_await client.getMe();
            } catch (const ApiException& error) {
                seen.push_back(error.statusCode().value_or(-1));
            }
            ++count;
        };
        // Both calls are started before the event loop runs, so they overlap and have to share the
        // refusal just as they would share a new token.
        auto first = caller(*rig->client, statuses, done);
        auto second = caller(*rig->client, statuses, done);
        QTRY_COMPARE_WITH_TIMEOUT(done, 2, 30000);
        // Each caller sees the 401, not only the one whose request began the refresh.
        QCOMPARE(statuses, (std::vector<int>{401, 401}));
        QCOMPARE(_proxy->matching("POST", "/api/v1/auth/web/refresh").size(), size_t(1));
        QVERIFY(!rig->client->hasSession());
        QVERIFY(!rig->storage.values.contains(kSessionKey));
        // With the session gone the client answers by itself: the code is now
        // authentication_required instead of another refused refresh.
        QCOMPARE(failureOf(rig->client->getMe()).code(), QStringLiteral("authentication_required"));
    }

    void refreshWithoutNetworkKeepsTheSession() {
        auto rig = directRig();
        signIn(*rig);
        const std::string stored = rig->storage.values.at(kSessionKey);
        _service->admin("POST", "/__admin/expire-access-tokens");
        // Only the refresh is cut off, and only once. The request for the account itself gets its
        // 401 as usual, and the later attempt finds the route working again.
        _service->addFault({{"path", "/api/v1/auth/web/refresh"}, {"kind", "drop"}, {"count", 1}});

        // The caller gets the reason the refresh failed, not the 401 that led to it, so a lost
        // connection does not look like an ended session.
        QCOMPARE(failureOf(rig->client->getMe()).code(), QStringLiteral("network_error"));
        QVERIFY(rig->client->hasSession());
        // The record must stay as it was, byte for byte, because its cookie is what the next
        // refresh depends on.
        QCOMPARE(rig->storage.values.at(kSessionKey), stored);
        // The next request refreshes again and succeeds.
        QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kPaidEmail));
    }

    void webRefreshSendsTheCookieItHolds() {
        auto first = directRig();
        signIn(*first);
        auto rig = proxiedRig();
        // Copying the record stands in for a restart: the second client knows nothing but what
        // storage holds, and initialize() loads it. The first client makes no more requests, so
        // its copy keeps the original cookie for the comparison below.
        rig->storage.values[kSessionKey] = first->storage.values.at(kSessionKey);
        awaitTask(rig->client->initialize());
        QVERIFY(rig->client->hasSession());
        QVERIFY(!rig->client->supportsMobileSessions());

        // The first round refreshes with the restored cookie, the second with the one the first
        // round's answer brought. A client that kept using the restored cookie would fail the
        // second round.
        for (int round = 0; round < 2; ++round) {
            _service->admin("POST", "/__admin/expire-access-tokens");
            QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kPaidEmail));
        }
        // Restored or refreshed, the session refreshes with its current
        // cookie, which the service rotates every time.
        const auto refreshes = _proxy->matching("POST", "/api/v1/auth/web/refresh");
        QCOMPARE(refreshes.size(), size_t(2));
        QCOMPARE(refreshes[0].header("Cookie"),
                 json::parse(first->storage.values.at(kSessionKey))["refresh_token"].get<std::string>());
        QVERIFY(refreshes[1].header("Cookie").rfind("quorix_refresh=", 0) == 0);
        QVERIFY(refreshes[1].header("Cookie") != refreshes[0].header("Cookie"));
        QCOMPARE(refreshes[0].header("X-Quorix-Web-App"), std::string("1"));
        // The access token has expired by then; the cookie alone proves who is asking.
        QVERIFY(!refreshes[0].hasHeader("Authorization"));
    }

    void storedMobileSessionRefreshesOnTheMobilePath() {
        // A mobile session can only come from storage: sign in on the mobile
        // route directly and store the record the way the client would.
        auto http = _service->client();
        const json signInBody = {{"email", DemoService::kPaidEmail}, {"password", DemoService::kPassword},
                                 {"installation_id", "3f2b8c1e-9d4a-4e6b-8a2c-1b2c3d4e5f60"},
                                 {"device_name", "phone"}, {"platform", "android"}, {"os_version", "Android 14"},
                                 {"app_version", "1.0.0+1"}};
        auto answer = http->Post("/api/v1/mobile/auth/login", signInBody.dump(), "application/json");
        // The result converts to false when no answer came at all, so it has to be tested before
        // its status is read.
        QVERIFY(answer && answer->status == 200);
        const json tokens = json::parse(answer->body);
        auto rig = proxiedRig();
        // The last field decides the kind of session: with "mobile" the client takes the mobile
        // routes for refresh, current device and logout.
        rig->storage.values[kSessionKey] =
            SessionTokens{QString::fromStdString(tokens["vizidu_token"]), QString::fromStdString(tokens["refresh_token"]),
                          900, QStringLiteral("mobile")}
                .toJson()
                .dump();
        awaitTask(rig->client->initialize());
        QVERIFY(rig->client->supportsMobileSessions());

        _service->admin("POST", "/__admin/expire-access-tokens");
        // The token has just expired, so this one call covers the 401, the refresh on the mobile
        // route and the repeated request.
        QVERIFY(!awaitTask(rig->client->getMobileSessions()).isEmpty());
        const auto refreshes = _proxy->matching("POST", "/api/v1/mobile/auth/refresh");
        QCOMPARE(refreshes.size(), size_t(1));
        // Compared as a list, so the order counts too. Unlike the sign-in body above, the refresh
        // carries no email, password or platform.
        QCOMPARE(keysOf(refreshes[0]), (std::vector<std::string>{"refresh_token", "installation_id", "device_name",
                                                                  "os_version", "app_version"}));
        // In a mobile session the refresh token travels in the JSON body, where a web session
        // sends a cookie.
        QVERIFY(bodyOf(refreshes[0])["refresh_token"] == tokens["refresh_token"]);
        QVERIFY(_proxy->matching("POST", "/api/v1/auth/web/refresh").empty());

        // The mobile current-device route needs no metadata headers.
        awaitTask(rig->client->getCurrentVpnDevice());
        const auto route = _proxy->matching("GET", "/api/v1/mobile/current-vpn-device");
        QCOMPARE(route.size(), size_t(1));
        QVERIFY(!route[0].hasHeader("X-Quorix-Installation-Id"));

        // A mobile logout tells the service and then clears the storage. In web mode the same call
        // sends nothing, as webModeRefusesSessionManagementWithoutARequest checks.
        awaitTask(rig->client->logout());
        QCOMPARE(_proxy->matching("POST", "/api/v1/mobile/auth/logout").size(), size_t(1));
        QVERIFY(!rig->storage.values.contains(kSessionKey));
    }

    void currentDeviceUsesItsEntityTagUntilABinding() {
        auto rig = proxiedRig();
        signIn(*rig);
        const CurrentVpnDeviceState first = awaitTask(rig->client->getCurrentVpnDevice());
        for (const CurrentVpnDeviceCandidate& candidate : first.candidates()) {
            QCOMPARE(candidate.platform().toLower(), platform_info::platformValue());
        }
        // An empty list would let the loop above pass without checking anything, and first() below
        // needs an element.
        QVERIFY(!first.candidates().isEmpty());

        const CurrentVpnDeviceState second = awaitTask(rig->client->getCurrentVpnDevice());
        auto gets = _proxy->matching("GET", "/api/v1/desktop/current-vpn-device");
        QCOMPARE(gets.size(), size_t(2));
        QVERIFY(!gets[0].hasHeader("If-None-Match"));
        // The first answer's entity tag goes out with the second request. A 304 has no body, so
        // the candidates have to come from the state kept with the tag, and the caller sees the
        // same list either way.
        QVERIFY(!gets[1].header("If-None-Match").empty());
        QCOMPARE(second.candidates().size(), first.candidates().size());
        QCOMPARE(gets[1].header("X-Quorix-Web-App"), std::string("1"));
        QVERIFY(isValidInstallationUuid(QString::fromStdString(gets[1].header("X-Quorix-Installation-Id"))));

        _proxy->clear();
        const CurrentVpnDeviceState bound =
            awaitTask(rig->client->bindCurrentVpnDevice(first.candidates().first().id()));
        QVERIFY(bound.device());
        QCOMPARE(bound.device()->id(), first.candidates().first().id());
        const auto puts = _proxy->matching("PUT", "/api/v1/desktop/current-vpn-device");
        QCOMPARE(puts.size(), size_t(1));
        QCOMPARE(puts[0].body, json({{"vpn_device_id", first.candidates().first().id().toStdString()}}).dump());
        gets = _proxy->matching("GET", "/api/v1/desktop/current-vpn-device");
        // Binding is a PUT followed by one GET for the new state. That GET must go without the old
        // tag, which belongs to the state before the binding.
        QCOMPARE(gets.size(), size_t(1));
        QVERIFY(!gets[0].hasHeader("If-None-Match"));
    }

    void operationsSendTheirMethodPathHeadersAndBody() {
        auto rig = proxiedRig();
        awaitTask(rig->client->login(QStringLiteral("  Demo@Quorix.TEST "), QString::fromLatin1(DemoService::kPassword)));
        const auto login = _proxy->matching("POST", "/api/v1/auth/web/login");
        QCOMPARE(login.size(), size_t(1));
        QCOMPARE(keysOf(login[0]), (std::vector<std::string>{"email", "password"}));
        QVERIFY(bodyOf(login[0])["email"] == "demo@quorix.test");
        QCOMPARE(login[0].header("X-Quorix-Web-App"), std::string("1"));
        QVERIFY(!login[0].hasHeader("Authorization"));

        awaitTask(rig->client->getServiceStatus());
        awaitTask(rig->client->getTariffs());
        for (const char* path : {"/api/v1/service-status", "/api/v1/tariffs"}) {
            const auto requests = _proxy->matching("GET", path);
            QCOMPARE(requests.size(), size_t(1));
            // The client is signed in by now, yet these two public routes must not be given its
            // token.
            QVERIFY(!requests[0].hasHeader("Authorization"));
            QCOMPARE(requests[0].header("Accept"), std::string("application/json"));
            QCOMPARE(requests[0].header("Content-Type"), std::string("application/json; charset=utf-8"));
        }

        // Make room under the tariff's device limit, then add a device.
        const VpnDevicesOverview before = awaitTask(rig->client->getDevicesOverview());
        QVERIFY(!before.devices().isEmpty());
        // No such device; what matters is that the id stayed one path segment.
        QCOMPARE(failureOf(rig->client->deleteDevice(QStringLiteral("a/b c!*'()~é"))).statusCode(), 404);
        awaitTask(rig->client->deleteDevice(before.devices().last().id()));
        const auto deleted = _proxy->matching("DELETE", "/api/v1/me/vpn-devices/");
        // The path ends in a slash and matches longer targets, so both deletions count: the
        // made-up id first, then the real device.
        QCOMPARE(deleted.size(), size_t(2));
        // The slash becomes %2F and the space %20, and é is encoded as its two UTF-8 bytes,
        // %C3%A9. The marks !*'()~ stay as they are.
        QCOMPARE(deleted[0].target, std::string("/api/v1/me/vpn-devices/a%2Fb%20c!*'()~%C3%A9"));

        awaitTask(rig->client->createDevice(QStringLiteral("  Ноутбук  "), QStringLiteral("linux")));
        const auto created = _proxy->matching("POST", "/api/v1/me/vpn-devices");
        QCOMPARE(created.size(), size_t(1));
        QCOMPARE(created[0].body, std::string(R"({"label":"Ноутбук","platform":"linux"})"));
        QVERIFY(created[0].header("Authorization").rfind("Bearer ", 0) == 0);

        const VpnDevicesOverview overview = awaitTask(rig->client->getDevicesOverview());
        // One device was deleted and one added, so the number is back where it began. The new one
        // is expected at the end of the list, which is where its id is taken from.
        QCOMPARE(overview.devices().size(), before.devices().size());
        const QString deviceId = overview.devices().last().id();
        QCOMPARE(overview.devices().last().label(), QStringLiteral("Ноутбук"));
        awaitTask(rig->client->updateDevicePlatform(deviceId, QStringLiteral("windows")));
        const auto patched = _proxy->matching("PATCH", "/api/v1/me/vpn-devices/");
        QCOMPARE(patched.size(), size_t(1));
        QCOMPARE(patched[0].target, "/api/v1/me/vpn-devices/" + deviceId.toStdString() + "/platform");
        QCOMPARE(patched[0].body, std::string(R"({"platform":"windows"})"));

        const QByteArray svg = awaitTask(rig->client->getDeviceQr(deviceId));
        QVERIFY(svg.contains("<svg"));
        const auto qr = _proxy->matching("GET", "/api/v1/me/vpn-devices/");
        QCOMPARE(qr.back().header("Accept"), std::string("image/svg+xml"));
        // A GET for an image has no JSON to announce. back() is the QR request, the latest GET
        // below the devices path.
        QVERIFY(!qr.back().hasHeader("Content-Type"));

        awaitTask(rig->client->getProfiles());
        QCOMPARE(_proxy->matching("GET", "/api/v1/me/vpn-profiles").size(), size_t(1));

        PaymentCreateRequest purchase;
        purchase.tariffCode = QStringLiteral("month");
        purchase.idempotencyKey = QStringLiteral("9b7c1d2e-0000-4000-8000-000000000001");
        purchase.offerAccepted = purchase.privacyAccepted = purchase.legalUseConfirmed = true;
        const PaymentCheckout checkout = awaitTask(rig->client->createPayment(purchase));
        QVERIFY(checkout.paymentUrl());
        const auto payment = _proxy->matching("POST", "/api/v1/payments");
        QCOMPARE(payment.size(), size_t(1));
        // The key travels twice, in this header and as idempotency_key in the body.
        QCOMPARE(payment[0].header("Idempotency-Key"), purchase.idempotencyKey.toStdString());
        // promo_code and return_url are not set above, yet their keys are expected in the body all
        // the same.
        QCOMPARE(keysOf(payment[0]), (std::vector<std::string>{"tariff_code", "promo_code", "idempotency_key",
                                                                "return_url", "offer_accepted", "privacy_accepted",
                                                                "legal_use_confirmed"}));
        const QList<PaymentSummary> payments = awaitTask(rig->client->getPayments());
        QVERIFY(!payments.isEmpty());
        QCOMPARE(_proxy->matching("GET", "/api/v1/payments?limit=20").size(), size_t(1));
        QCOMPARE(awaitTask(rig->client->getPayment(payments.first().id())).id(), payments.first().id());

        awaitTask(rig->client->requestEmailVerification(QStringLiteral(" New@Example.test")));
        const auto verification = _proxy->matching("POST", "/api/v1/auth/email/verification/request");
        QCOMPARE(verification.back().body, std::string(R"({"email":"new@example.test"})"));
    }

    void registrationAsksForVerificationInWebMode() {
        auto rig = proxiedRig();
        const RegistrationResult result =
            awaitTask(rig->client->registerAccount(QStringLiteral(" Fresh.User@Example.test "), QStringLiteral(" pw 12345678 ")));
        QVERIFY(result.verificationRequired);
        QCOMPARE(result.email, QStringLiteral("fresh.user@example.test"));
        const auto requests = _proxy->matching("POST", "/api/v1/auth/register");
        QCOMPARE(requests.size(), size_t(1));
        // The address is normalised, but the password keeps its spaces: changing it silently would
        // lock the user out wherever it is sent as typed. A referral code that was not given goes
        // out as null.
        QCOMPARE(requests[0].body,
                 std::string(R"({"email":"fresh.user@example.test","password":" pw 12345678 ","platform":"android","referral_code":null})"));
        // Registering alone signs nobody in; the address has to be verified first.
        QVERIFY(!rig->client->hasSession());
    }

    void trialClaimForgetsTheCachedDevice() {
        auto rig = proxiedRig();
        signIn(*rig, DemoService::kFreshEmail);
        // This call leaves an entity tag in the client. Without it the last check would pass even
        // if the claim forgot nothing.
        awaitTask(rig->client->getCurrentVpnDevice());
        awaitTask(rig->client->claimTrial(QStringLiteral(" Этот компьютер ")));
        const auto claims = _proxy->matching("POST", "/api/v1/trial/claim");
        QCOMPARE(claims.size(), size_t(1));
        QCOMPARE(claims[0].body, std::string(R"({"platform":"android","label":"Этот компьютер"})"));
        _proxy->clear();
        awaitTask(rig->client->getCurrentVpnDevice());
        QVERIFY(!_proxy->matching("GET", "/api/v1/desktop/current-vpn-device")[0].hasHeader("If-None-Match"));
    }

    void webModeRefusesSessionManagementWithoutARequest() {
        auto rig = proxiedRig();
        signIn(*rig);
        _proxy->clear();
        // The calls return different types, so each is wrapped in a coroutine of one common type.
        // These lambdas do capture, which works because the vector keeps them alive until
        // failureOf has seen the coroutine end.
        const std::vector<std::function<QCoro::Task<void>()>> calls = {
            [&]() -> QCoro::Task<void> { co_await rig->client->getMobileSessions(); },
            [&]() -> QCoro::Task<void> { co_await rig->client->logoutOtherSessions(); },
            [&]() -> QCoro::Task<void> { co_await rig->client->logoutAllSessions(); },
            [&]() -> QCoro::Task<void> { co_await rig->client->revokeMobileSession(QStringLiteral("s")); },
        };
        for (const auto& call : calls) {
            QCOMPARE(failureOf(call()).code(), QStringLiteral("mobile_sessions_unsupported"));
        }
        // Counted after all four calls: the client refuses them from the kind of session it holds,
        // without asking the service.
        QVERIFY(_proxy->requests().empty());
        QVERIFY(rig->client->hasSession());

        awaitTask(rig->client->logout());
        QVERIFY(_proxy->requests().empty());
        QVERIFY(!rig->client->hasSession());
        QVERIFY(!rig->storage.values.contains(kSessionKey));
    }

    void failedSignInKeepsThePreviousSession() {
        auto rig = directRig();
        signIn(*rig);
        const std::string stored = rig->storage.values.at(kSessionKey);
        // The login runs while a session exists. The old one may be replaced only once the new
        // sign-in has succeeded, so a mistyped password leaves memory and storage as they were.
        const ApiException error = failureOf(rig->client->login(QString::fromLatin1(DemoService::kPaidEmail),
                                                                QStringLiteral("wrong password")));
        QCOMPARE(error.code(), QStringLiteral("invalid_credentials"));
        QCOMPARE(error.userMessage(), QStringLiteral("Неверная почта или пароль."));
        QVERIFY(rig->client->hasSession());
        QCOMPARE(rig->storage.values.at(kSessionKey), stored);
    }

    void unreachableStorageStillSignsIn() {
        ApiClientOptions options;
        // Saving the session may fail without failing the login: the client goes on with the
        // tokens it holds in memory, as the getMe below shows. The short limit keeps the wait for
        // the storage down to 200 ms.
        options.persistLimit = std::chrono::milliseconds(200);
        auto rig = directRig(options);
        rig->storage.mode = MemorySecureStorage::Mode::silent;
        signIn(*rig);
        QVERIFY(rig->client->hasSession());
        QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kPaidEmail));
    }

    void errorTexts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The text for a code that has no message of its own, including an empty one.
        const QString general = QStringLiteral("Не удалось выполнить запрос. Повторите попытку.");
        QTest::newRow("http_503") << "http_503" << general;
        QTest::newRow("invalid_server_response") << "invalid_server_response" << general;
        QTest::newRow("mobile_sessions_unsupported") << "mobile_sessions_unsupported" << general;
        // Codes are matched exactly, so the same code in capitals is an unknown one.
        QTest::newRow("capitals") << "INVALID_CREDENTIALS" << general;
        QTest::newRow("empty code") << "" << general;
        QTest::newRow("invalid_vizidu_token") << "invalid_vizidu_token" << "Сессия завершена. Войдите снова.";
        QTest::newRow("network_error") << "network_error" << "Не удалось связаться с Quorix. Проверьте интернет.";
        QTest::newRow("request_timeout") << "request_timeout" << "Сервер отвечает слишком долго. Повторите попытку.";
        QTest::newRow("device_limit_reached") << "device_limit_reached"
                                              << "Достигнут лимит устройств для текущего тарифа.";
        QTest::newRow("platform mismatch")
            << "vpn_device_platform_mismatch"
            << QStringLiteral("Для этого компьютера можно выбрать только %1-устройство.").arg(platform_info::displayName());
        QTest::newRow("mobile_session_not_found") << "mobile_session_not_found" << "Сессия уже завершена.";
    }
    void errorTexts() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QCOMPARE(ApiException(code, 400).userMessage(), message);
        // The message depends on the code alone; a 401 does not turn it into a request to sign in
        // again.
        QCOMPARE(ApiException(code, 401).userMessage(), message);
    }

    void exceptionTextForm() {
        QCOMPARE(ApiException(QStringLiteral("device_limit_reached"), 409).toString(),
                 QStringLiteral("ApiException(device_limit_reached, 409)"));
        // Without a status the text says null in its place. what() gives the same form as
        // toString(), in UTF-8.
        QCOMPARE(QString::fromUtf8(ApiException(QStringLiteral("network_error")).what()),
                 QStringLiteral("ApiException(network_error, null)"));
    }
};

// Sets up a QCoreApplication without any GUI, which is enough for the event loop that the awaited
// tasks and timed waits run on.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "api_client_test.moc"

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

#include <QCoroTimer>
#include <QTest>

#include <functional>

using quorix::testing::awaitTask;
using quorix::testing::DemoService;
using quorix::testing::MemorySecureStorage;
using quorix::testing::RecordedRequest;
using quorix::testing::RecordingProxy;
using nlohmann::json;

namespace {

// One storage entry holds the whole session as JSON. Tests read it with at(), which throws when
// nothing is stored, and use contains() where the record must be gone.
const std::string kSessionKey = VezuziSessionStore::kSessionKey;

// One application's worth of client: storage handler, store, metadata, client.
struct ClientRig {
    // The members are declared in the order they build on each other. Destruction runs backwards,
    // so the client goes first and the storage last, after the store that was made from it.
    MemorySecureStorage storage;
    std::shared_ptr<VezuziSessionStore> store;
    std::unique_ptr<ApiClient> client;

    ClientRig(const QString& origin, const QString& caFile, ApiClientOptions options,
              PlatformSources sources = PlatformSources::system(), PlatformMetadataLimits limits = {}) {
        store = std::make_shared<VezuziSessionStore>(storage.client());
        // Origin and certificate file replace whatever the caller's options held. Tests set only
        // limits in the options and choose the way to the service through the origin.
        options.baseUrl = origin;
        options.extraCaFile = caFile;
        // The client and the metadata provider get the same store, so the session and the
        // installation data come from one storage.
        client = std::make_unique<ApiClient>(
            store, std::make_shared<PlatformMetadataProvider>(store, std::move(sources), limits), options);
    }
};

// Runs `task` and returns the ApiException it fails with.
template <typename T>
ApiException failureOf(QCoro::Task<T> task) {
    // Only an ApiException counts as the expected failure. Another exception leaves this function
    // and ends the test, and a call that succeeds reaches the runtime_error below, so a success is
    // never taken for a failure.
    try {
        awaitTask(std::move(task));
    } catch (const ApiException& error) {
        return error;
    }
    throw std::runtime_error("the call did not fail with an ApiException");
}

// Parsing throws if the recorded body is not JSON. The object it returns sorts its keys, so use
// this for values and keysOf for their order.
json bodyOf(const RecordedRequest& request) { return json::parse(request.body); }

const QString kPaidEmail = QString::fromLatin1(DemoService::kPaidEmail);
const QString kPassword = QString::fromLatin1(DemoService::kPassword);

// Reads one text field of the stored session. It throws when there is no session or the field is
// not text, which ends the test instead of comparing an empty string.
std::string storedField(const ClientRig& rig, const char* name) {
    return json::parse(rig.storage.values.at(kSessionKey))[name].get<std::string>();
}

// Device information that, while switched on, takes longer than anyone waits.
struct DeviceInfoStall {
    // Switched by the test while the rig is already in use; a look-up reads it once, at its start.
    bool on = false;
    // While started is larger than finished, a look-up is still asleep. The test waits for the two
    // to be equal before its rig goes away.
    int started = 0;
    int finished = 0;
};

// The shared pointer is taken by value, so the coroutine holds its own reference and the counters
// stay valid across the sleep, even if the caller has given up by then.
QCoro::Task<std::optional<platform_info::DeviceInfo>> stalledDeviceInfo(std::shared_ptr<DeviceInfoStall> stall) {
    if (stall->on) {
        ++stall->started;
        // Twice the 300 ms that the test allows the metadata provider and six times the 100 ms it
        // allows the client, so both limits run out before the look-up ends.
        co_await QCoro::sleepFor(std::chrono::milliseconds(600));
        ++stall->finished;
    }
    co_return platform_info::readDeviceInfo();
}

// Key order as sent, which json (sorted) would hide.
std::vector<std::string> keysOf(const RecordedRequest& request) {
    std::vector<std::string> keys;
    // The ordered variant of the JSON type keeps the members in the order of the text.
    const auto body = nlohmann::ordered_json::parse(request.body);
    for (const auto& item : body.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace

// All tests share one service process and one recording proxy, because starting them is left to
// initTestCase. Each test builds its own client rig, so stored sessions, cached devices and entity
// tags are not shared, while the accounts on the service are.
class ApiClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DemoService> _service;
    // Built on the service and declared after it, so that it is also destroyed first.
    std::unique_ptr<RecordingProxy> _proxy;

    // For tests that look only at the client's side; requests of this rig do not appear in the
    // proxy's records.
    std::unique_ptr<ClientRig> directRig(ApiClientOptions options = {}) {
        return std::make_unique<ClientRig>(_service->origin(), _service->caFile(), options);
    }
    // For tests that count or inspect requests. The certificate file is the service's here too;
    // just the origin differs.
    std::unique_ptr<ClientRig> proxiedRig(ApiClientOptions options = {}) {
        return std::make_unique<ClientRig>(_proxy->origin(), _service->caFile(), options);
    }
    // A failed sign-in throws out of awaitTask and ends the test, so callers may rely on a session
    // afterwards.
    void signIn(ClientRig& rig, const char* email = DemoService::kPaidEmail) {
        awaitTask(rig.client->login(QString::fromLatin1(email), QString::fromLatin1(DemoService::kPassword)));
    }

    // A mobile session can only come from storage: sign in on the mobile
    // route directly and store the record the way the client would. Returns
    // the service's answer.
    json storeMobileSession(ClientRig& rig) {
        // This request goes straight to the service and not through the proxy, so the sign-in does
        // not show up among the requests a test counts later.
        auto http = _service->client();
        const json signInBody = {{"email", DemoService::kPaidEmail}, {"password", DemoService::kPassword},
                                 {"installation_id", "3f2b8c1e-9d4a-4e6b-8a2c-1b2c3d4e5f60"},
                                 {"device_name", "phone"}, {"platform", "android"}, {"os_version", "Android 14"},
                                 {"app_version", "1.0.0+1"}};
        auto answer = http->Post("/api/v1/mobile/auth/login", signInBody.dump(), "application/json");
        // A result without an answer means that the transport failed. It has to be tested first,
        // since the status may be read only when there is an answer.
        if (!answer || answer->status != 200) throw std::runtime_error("mobile sign-in failed");
        const json tokens = json::parse(answer->body);
        // The record is put into the storage behind the client's back. The client does not know of
        // it until initialize() reads the storage, which the callers do next.
        rig.storage.values[kSessionKey] =
            SessionTokens{QString::fromStdString(tokens["vizidu_token"]), QString::fromStdString(tokens["refresh_token"]),
                          900, QStringLiteral("mobile")}
                .toJson()
                .dump();
        // The raw answer lets a test compare what the client sends later with what the service
        // handed out.
        return tokens;
    }

private Q_SLOTS:
    void initTestCase() {
        _service = std::make_unique<DemoService>();
        // The proxy takes the service by reference, so the service must be running first;
        // cleanupTestCase takes the two down in the opposite order.
        _proxy = std::make_unique<RecordingProxy>(*_service);
    }
    void init() {
        // Qt Test calls init before each test function and each data row. A rule that one row did
        // not use up therefore cannot answer a request of the next.
        _service->clearFaults();
        _proxy->clear();
    }
    void cleanupTestCase() {
        _proxy.reset();
        _service.reset();
    }

    void mapsFailedAnswersToCodes_data() {
        QTest::addColumn<QByteArray>("fault");  // JSON rule without the path
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");  // -1: none
        QTest::addColumn<int>("count");   // requests the fault answers
        QTest::newRow("detail code") << QByteArray(R"({"kind":"status","status":409,"code":"device_limit_reached"})")
                                     << false << "device_limit_reached" << 409 << 1;
        // Without a body there is no code to read, so the code is formed from the status: 409
        // becomes http_409.
        QTest::newRow("empty error body") << QByteArray(R"({"kind":"empty","status":409})") << false << "http_409"
                                          << 409 << 1;
        // This row and the next get the same answer. A call that needs a body reports the page as
        // unreadable, while one that accepts an empty answer falls back to http_502.
        QTest::newRow("html error page") << QByteArray(R"({"kind":"html","status":502})") << false
                                         << "invalid_server_response" << 502 << 1;
        QTest::newRow("html error page, empty ok") << QByteArray(R"({"kind":"html","status":502})") << true
                                                   << "http_502" << 502 << 1;
        // A 400 with the token code is not refreshed: a single request uses up the rule, and its
        // code reaches the caller unchanged.
        QTest::newRow("400 with a service code") << QByteArray(R"({"kind":"status","status":400,"code":"invalid_vizidu_token"})")
                                                 << false << "invalid_vizidu_token" << 400 << 1;
        // The first 401 is refreshed away; the repeated request's 401 is the answer.
        QTest::newRow("401 twice with a service code")
            << QByteArray(R"({"kind":"status","status":401,"code":"invalid_vizidu_token"})") << false
            << "invalid_vizidu_token" << 401 << 2;
        // An answer of 200 that cannot be decoded is a failure of the content, so the exception
        // carries no status and the test sees -1.
        QTest::newRow("malformed JSON on success") << QByteArray(R"({"kind":"malformed_json","status":200})") << false
                                                   << "invalid_server_response" << -1 << 1;
        QTest::newRow("invalid UTF-8 on success") << QByteArray(R"({"kind":"invalid_utf8","status":200})") << false
                                                  << "invalid_server_response" << -1 << 1;
        QTest::newRow("connection dropped") << QByteArray(R"({"kind":"drop"})") << false << "network_error" << -1 << 1;
        // The answer is held for 4000 ms against a limit of 2000 ms, so the client gives up first.
        // No answer was read, hence no status.
        QTest::newRow("answer too slow") << QByteArray(R"({"kind":"delay","delay_ms":4000})") << false
                                         << "request_timeout" << -1 << 1;
    }
    void mapsFailedAnswersToCodes() {
        QFETCH(QByteArray, fault);
        QFETCH(bool, allowEmpty);
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(int, count);
        ApiClientOptions options;
        // Well below the slow answer's delay, and well above what a sign-in
        // takes even in a sanitizer build.
        options.responseStartLimit = std::chrono::milliseconds(2000);
        auto rig = directRig(options);
        // Signing in comes before the rule is added, so the fault meets the call under test and
        // not the login.
        signIn(*rig);
        json rule = json::parse(fault.toStdString());
        // deleteDevice is sent "empty ok", getMe is not; both are authorized.
        rule["path"] = allowEmpty ? "/api/v1/me/vpn-devices/*" : "/api/v1/me";
        // The rule lasts for exactly as many requests as the row expects. For the repeated 401 it
        // needs two: the first request and its repetition after the refresh.
        rule["count"] = count;
        _service->addFault(rule);

        const ApiException error = allowEmpty ? failureOf(rig->client->deleteDevice(QStringLiteral("nope")))
                                              : failureOf(rig->client->getMe());
        QCOMPARE(error.code(), code);
        // A missing status is mapped to -1, which no HTTP answer can have, so rows with and
        // without a status share one column.
        QCOMPARE(error.statusCode().value_or(-1), status);
        // None of these failures may sign the user out, not even the second 401, because the
        // refresh between the two was granted.
        QVERIFY(rig->client->hasSession());
        // An empty list proves that the client sent at least as many requests as the rule was made
        // for; a missing repetition would leave it in place.
        QVERIFY(_service->faults().empty());
    }

    void readsAnswerBodiesLeniently() {
        // Builds an answer by hand, so the reading functions can be tested without a request or a
        // session.
        const auto response = [](int status, const char* body, const char* type = "application/json") {
            HttpResponse r;
            r.status = status;
            r.body = body;
            r.contentType = type;
            return r;
        };
        // A detail that is not text is passed over and the error member is read instead.
        QCOMPARE(responseErrorCode(response(409, R"({"detail":["x"],"error":"conflict_code"})"), false),
                 QStringLiteral("conflict_code"));
        // With no usable text in either member, the status gives the code.
        QCOMPARE(responseErrorCode(response(409, R"({"detail":5})"), false), QStringLiteral("http_409"));
        // The body is valid JSON but not an object, so it is treated as an answer without a code,
        // not as an unreadable one.
        QCOMPARE(responseErrorCode(response(500, R"(["detail"])"), false), QStringLiteral("http_500"));
        // The flag decides about unreadable bodies: without it the body is the failure, with it
        // the status is.
        QCOMPARE(responseErrorCode(response(500, "<html>"), false), QStringLiteral("invalid_server_response"));
        QCOMPARE(responseErrorCode(response(500, "<html>"), true), QStringLiteral("http_500"));
        // Valid JSON of another shape and an empty body both give an empty object, so readers of
        // fields find nothing instead of failing.
        QVERIFY(decodeJsonObject(response(200, "[1,2]")).empty());
        QVERIFY(decodeJsonObject(response(200, "")).empty());
        // The name of the character set is matched without regard to capitals, and the next line
        // shows that quotes around it are accepted.
        QVERIFY(decodeJsonObject(response(200, R"({"a":1})", "application/json; charset=UTF-8"))["a"] == 1);
        QVERIFY(decodeJsonObject(response(200, "{}", "application/json; charset=\"koi8-r\"")).empty());
        // A set that cannot be decoded makes the answer unreadable, even though these two bytes
        // would be the same in most encodings.
        QVERIFY_THROWS_EXCEPTION(ApiException, decodeJsonObject(response(200, "{}", "application/json; charset=x-none")));

        // Nesting beyond any answer of the service is a malformed answer; a
        // deep one once overflowed the stack when a reader copied a record.
        const auto nested = [](int depth) {
            // Wraps the arrays in an object, which adds one level: depth 3 gives {"user":[[[]]]},
            // nested four deep.
            return "{\"user\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
        };
        // With one level taken by the object, kMaxJsonNesting - 1 arrays reach exactly the limit,
        // which must still be accepted by both decoders.
        const QByteArray shallow = nested(kMaxJsonNesting - 1);
        QVERIFY(decodeJsonObject(response(200, shallow.constData())).contains("user"));
        QVERIFY(decodeJsonTree(response(200, shallow.constData())).contains("user"));
        const QByteArray deep = nested(200'000);
        QVERIFY_THROWS_EXCEPTION(ApiException, decodeJsonObject(response(200, deep.constData())));
        QVERIFY_THROWS_EXCEPTION(ApiException, decodeJsonTree(response(200, deep.constData())));
        // For the error code, nesting that is too deep counts as an unreadable body, with the same
        // fallback to the status when empty answers are allowed.
        QCOMPARE(responseErrorCode(response(500, deep.constData()), false), QStringLiteral("invalid_server_response"));
        QCOMPARE(responseErrorCode(response(500, deep.constData()), true), QStringLiteral("http_500"));
    }

    void readsAnswersInTheirCharacterSet_data() {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");  // "status=" + the service status read, or "code=" + the error code
        QTest::newRow("windows-1251") << QByteArray("windows-1251") << 200
                                      << QByteArray("{\"status\":\"\xd0\xe0\xe1\xee\xf2\xe0\xe5\xf2\"}")  // Работает
                                      << QStringLiteral("status=Работает");
        // Byte E9 is é in this set. Read as UTF-8 it would begin a longer sequence, and the letter
        // after it does not continue one.
        QTest::newRow("iso-8859-1") << QByteArray("iso-8859-1") << 200 << QByteArray("{\"status\":\"op\xe9rationnel\"}")
                                    << QStringLiteral("status=opérationnel");
        QTest::newRow("latin1") << QByteArray("latin1") << 200 << QByteArray("{\"status\":\"op\xe9rationnel\"}")
                                << QStringLiteral("status=opérationnel");
        // D0 opens a two-byte sequence in UTF-8 and E0 cannot complete it. The label decides: the
        // client does not try another set when the bytes do not fit.
        QTest::newRow("utf-8 label on windows-1251 bytes") << QByteArray("utf-8") << 200
                                                           << QByteArray("{\"status\":\"\xd0\xe0\"}")
                                                           << QStringLiteral("code=invalid_server_response");
        // The body is plain ASCII and would be readable, so it is the label alone that makes this
        // answer a failure.
        QTest::newRow("unknown set") << QByteArray("x-unknown") << 200 << QByteArray("{\"status\":\"ok\"}")
                                     << QStringLiteral("code=invalid_server_response");
        // An empty answer is an empty object before its label is looked at.
        QTest::newRow("unknown set, empty body") << QByteArray("x-unknown") << 200 << QByteArray()
                                                 << QStringLiteral("status=unavailable");
        // The computer's locale says nothing about the service's bytes.
        QTest::newRow("locale") << QByteArray("locale") << 200 << QByteArray("{\"status\":\"ok\"}")
                                << QStringLiteral("code=invalid_server_response");
        // The code is ASCII, but the message beside it is not. If error bodies were read as UTF-8
        // whatever their label, the code would be lost with them.
        QTest::newRow("error in windows-1251")
            << QByteArray("windows-1251") << 409
            << QByteArray("{\"detail\":\"device_limit_reached\",\"message\":\"\xcb\xe8\xec\xe8\xf2\"}")  // Лимит
            << QStringLiteral("code=device_limit_reached");
    }
    void readsAnswersInTheirCharacterSet() {
        QFETCH(QByteArray, charset);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // The body is passed as hex because the rule itself is JSON, which cannot carry bytes that
        // are not UTF-8.
        _service->addFault({{"path", "/api/v1/service-status"}, {"kind", "charset"}, {"status", status},
                            {"charset", charset.toStdString()}, {"body_hex", body.toHex().toStdString()},
                            {"count", 1}});
        auto rig = directRig();
        // Both endings are turned into one text with a prefix. An exception where a status was
        // expected, or the reverse, then shows up as a plain mismatch.
        try {
            const ServiceStatus answer = awaitTask(rig->client->getServiceStatus());
            QCOMPARE(QStringLiteral("status=") + answer.status(), outcome);
        } catch (const ApiException& error) {
            QCOMPARE(QStringLiteral("code=") + error.code(), outcome);
        }
    }

    void parsesTheRefreshCookie_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("cookie");  // empty: none
        // What goes back to the service is the name and value before the first semicolon; the
        // attributes are meant for the receiver.
        QTest::newRow("with attributes") << "quorix_refresh=abc; Path=/api; HttpOnly; Secure" << "quorix_refresh=abc";
        QTest::newRow("padded") << "  a=b  ;x" << "a=b";
        // Several Set-Cookie headers may arrive joined by a comma. The first semicolon ends the
        // cookie before the second one begins, so the second is dropped.
        QTest::newRow("two joined") << "a=1; Path=/, theme=dark" << "a=1";
        // The first equals sign separates the name, and further ones belong to the value.
        QTest::newRow("value holds =") << "a=b=c; Path=/" << "a=b=c";
        // A cookie needs a name and a value; with either side empty it cannot serve as a
        // credential.
        QTest::newRow("leading =") << "=abc; Path=/" << "";
        QTest::newRow("trailing =") << "quorix_refresh=; Path=/" << "";
        QTest::newRow("no =") << "quorix_refresh; Path=/" << "";
        // The cookie is later sent as a request header, where a line break would end the line, so
        // such a value is refused as a whole and not cut.
        QTest::newRow("line feed") << "a=b\nc=d" << "";
        QTest::newRow("carriage return") << "a=b\r" << "";
        QTest::newRow("empty") << "" << "";
    }
    void parsesTheRefreshCookie() {
        QFETCH(QString, header);
        QFETCH(QString, cookie);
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
        // With several cookies in the answer the refresh cookie is the one kept.
        QTest::newRow("multiple") << "multiple" << true << "quorix_refresh=";
        // The name is not checked: a usable cookie with another name is accepted and stored with
        // that name.
        QTest::newRow("foreign_name") << "foreign_name" << true << "quorix_other=";
    }
    void signInNeedsAUsableCookie() {
        QFETCH(QString, variant);
        QFETCH(bool, signsIn);
        QFETCH(QString, cookieName);
        _service->addFault({{"path", "/api/v1/auth/web/login"}, {"kind", "set_cookie"},
                            {"cookie", variant.toStdString()}, {"count", 1}});
        auto rig = directRig();
        // The password was right, but without a cookie the session could never be refreshed. The
        // sign-in fails as a whole and leaves nothing in memory or in the storage.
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
        // The stored value includes the cookie's name, because it is sent back as it stands. The
        // check after it makes sure that no attributes were kept.
        QVERIFY(QString::fromStdString(stored["refresh_token"]).startsWith(cookieName));
        QVERIFY(!QString::fromStdString(stored["refresh_token"]).contains(u';'));
    }

    void concurrentUnauthorizedRequestsShareOneRefresh() {
        auto rig = proxiedRig();
        signIn(*rig);
        // Kept to show at the end that the refreshed token was stored, not just used.
        const std::string tokenBefore = json::parse(rig->storage.values.at(kSessionKey))["vizidu_token"];
        // The tokens expire on the service alone. The client still believes in its own and learns
        // of it from the 401 answers.
        _service->admin("POST", "/__admin/expire-access-tokens");
        // Cleared after the sign-in, so the counts below cover only what the callers cause.
        _proxy->clear();

        constexpr int kCallers = 100;
        // What each caller got: the user's address, or the failure.
        QStringList outcomes;
        // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
        // parameters in its frame, whereas captures live in the lambda object; the client and the
        // list outlive all the calls.
        const auto caller = [](ApiClient& client, QStringList& seen) -> QCoro::Task<void> {
            try {
                seen.append((co_await client.getMe()).email());
            } catch (const ApiException& error) {
                seen.append(error.toString());
            }
        };
        std::vector<QCoro::Task<void>> callers;
        // A QCoro task starts running when it is called, so all the requests are under way before
        // the event loop delivers the first answer.
        for (int i = 0; i < kCallers; ++i) callers.push_back(caller(*rig->client, outcomes));
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), kCallers, 60000);
        QCOMPARE(outcomes, QStringList(kCallers, kPaidEmail));
        // The first 401 starts the refresh and the others have to join it. A second refresh would
        // send a cookie that the service has already replaced.
        QCOMPARE(_proxy->matching("POST", "/api/v1/auth/web/refresh").size(), size_t(1));
        // Each caller sends its request twice, once refused and once with the new token: 2 x 100 =
        // 200.
        QCOMPARE(_proxy->matching("GET", "/api/v1/me").size(), size_t(2 * kCallers));
        const json stored = json::parse(rig->storage.values.at(kSessionKey));
        QVERIFY(stored["vizidu_token"] != tokenBefore);
    }

    void refusedRefreshEndsTheSession() {
        auto rig = proxiedRig();
        signIn(*rig);
        _service->admin("POST", "/__admin/expire-access-tokens");
        // From here the service rejects the refresh cookie itself, unlike a lost connection, which
        // says nothing about the session.
        _service->admin("POST", "/__admin/refuse-refresh", {{"enabled", true}});
        _proxy->clear();

        QStringList outcomes;
        const auto caller = [](ApiClient& client, QStringList& seen) -> QCoro::Task<void> {
            try {
                seen.append((co_await client.getMe()).email());
            } catch (const ApiException& error) {
                seen.append(error.toString());
            }
        };
        auto first = caller(*rig->client, outcomes);
        auto second = caller(*rig->client, outcomes);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 30000);
        // Both callers receive the failure of the one refresh they share, with its status, and not
        // the 401 of their own request.
        QCOMPARE(outcomes, QStringList(2, QStringLiteral("ApiException(invalid_refresh_token, 401)")));
        QCOMPARE(_proxy->matching("POST", "/api/v1/auth/web/refresh").size(), size_t(1));
        QVERIFY(!rig->client->hasSession());
        QVERIFY(!rig->storage.values.contains(kSessionKey));
        // With the session gone the next call fails under a different code, so it did not take the
        // refusal from before.
        QCOMPARE(failureOf(rig->client->getMe()).code(), QStringLiteral("authentication_required"));
    }

    void refreshWithoutNetworkKeepsTheSession() {
        auto rig = directRig();
        signIn(*rig);
        const std::string stored = rig->storage.values.at(kSessionKey);
        _service->admin("POST", "/__admin/expire-access-tokens");
        // Only one refresh is dropped; the rule is used up by the time the last call of the test
        // tries again.
        _service->addFault({{"path", "/api/v1/auth/web/refresh"}, {"kind", "drop"}, {"count", 1}});

        QCOMPARE(failureOf(rig->client->getMe()).code(), QStringLiteral("network_error"));
        QVERIFY(rig->client->hasSession());
        // The service never judged the credential, so the record must be unchanged, byte for byte.
        // Removing it would sign the user out over a lost connection.
        QCOMPARE(rig->storage.values.at(kSessionKey), stored);
        // The next request refreshes again and succeeds.
        QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kPaidEmail));
    }

    void webRefreshSendsTheCookieItHolds() {
        auto first = directRig();
        signIn(*first);
        auto rig = proxiedRig();
        // Copying the record plays an application restart: a new client finds the session in its
        // storage and restores it with initialize().
        rig->storage.values[kSessionKey] = first->storage.values.at(kSessionKey);
        awaitTask(rig->client->initialize());
        QVERIFY(rig->client->hasSession());
        QVERIFY(!rig->client->supportsMobileSessions());

        // The first round sends the cookie restored from storage, the second the one received in
        // the first. Keeping the old cookie would make the second round fail.
        for (int round = 0; round < 2; ++round) {
            _service->admin("POST", "/__admin/expire-access-tokens");
            QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kPaidEmail));
        }
        // Restored or refreshed, the session refreshes with its current
        // cookie, which the service rotates every time.
        const auto refreshes = _proxy->matching("POST", "/api/v1/auth/web/refresh");
        QCOMPARE(refreshes.size(), size_t(2));
        // The first rig makes no refresh of its own, so its storage still holds the cookie the
        // session began with.
        QCOMPARE(refreshes[0].header("Cookie"),
                 json::parse(first->storage.values.at(kSessionKey))["refresh_token"].get<std::string>());
        // Finding the text at position 0 means that the header begins with it. The cookie's value
        // changes, its name does not.
        QVERIFY(refreshes[1].header("Cookie").rfind("quorix_refresh=", 0) == 0);
        QVERIFY(refreshes[1].header("Cookie") != refreshes[0].header("Cookie"));
        QCOMPARE(refreshes[0].header("X-Quorix-Web-App"), std::string("1"));
        // The refresh relies on the cookie alone, so the expired access token is not sent along.
        QVERIFY(!refreshes[0].hasHeader("Authorization"));
    }

    void storedMobileSessionRefreshesOnTheMobilePath() {
        auto rig = proxiedRig();
        const json tokens = storeMobileSession(*rig);
        awaitTask(rig->client->initialize());
        // The kind of session comes from the stored record, and it decides which refresh and
        // sign-out routes are used.
        QVERIFY(rig->client->supportsMobileSessions());

        _service->admin("POST", "/__admin/expire-access-tokens");
        // The list arrives although the token had expired, so the refresh and the repeated request
        // happened inside this one call.
        QVERIFY(!awaitTask(rig->client->getMobileSessions()).isEmpty());
        const auto refreshes = _proxy->matching("POST", "/api/v1/mobile/auth/refresh");
        QCOMPARE(refreshes.size(), size_t(1));
        QCOMPARE(keysOf(refreshes[0]), (std::vector<std::string>{"refresh_token", "installation_id", "device_name",
                                                                  "os_version", "app_version"}));
        // The mobile route takes the refresh token in the body, where the web route uses a cookie.
        // It must be the token handed out at the sign-in.
        QVERIFY(bodyOf(refreshes[0])["refresh_token"] == tokens["refresh_token"]);
        QVERIFY(_proxy->matching("POST", "/api/v1/auth/web/refresh").empty());

        // The mobile current-device route needs no metadata headers.
        awaitTask(rig->client->getCurrentVpnDevice());
        const auto route = _proxy->matching("GET", "/api/v1/mobile/current-vpn-device");
        QCOMPARE(route.size(), size_t(1));
        QVERIFY(!route[0].hasHeader("X-Quorix-Installation-Id"));

        // Signing out of a mobile session tells the service, whereas a web session is ended
        // without a request.
        awaitTask(rig->client->logout());
        QCOMPARE(_proxy->matching("POST", "/api/v1/mobile/auth/logout").size(), size_t(1));
        QVERIFY(!rig->storage.values.contains(kSessionKey));
    }

    void currentDeviceUsesItsEntityTagUntilABinding() {
        auto rig = proxiedRig();
        signIn(*rig);
        const CurrentVpnDeviceState first = awaitTask(rig->client->getCurrentVpnDevice());
        // The service may write the platform with capitals, so both sides are compared in small
        // letters. A device of another platform must not be offered for binding.
        for (const CurrentVpnDeviceCandidate& candidate : first.candidates()) {
            QCOMPARE(candidate.platform().toLower(), platform_info::platformValue());
        }
        QVERIFY(!first.candidates().isEmpty());

        const CurrentVpnDeviceState second = awaitTask(rig->client->getCurrentVpnDevice());
        auto gets = _proxy->matching("GET", "/api/v1/desktop/current-vpn-device");
        QCOMPARE(gets.size(), size_t(2));
        // The first request has nothing to refer to. The second one sends the entity tag of the
        // first answer, so the service may reply that nothing changed.
        QVERIFY(!gets[0].hasHeader("If-None-Match"));
        QVERIFY(!gets[1].header("If-None-Match").empty());
        // Whether the second state was sent again or taken from the cache, the caller must get the
        // complete list.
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
        // No other fetch was made since the proxy was cleared, so this GET belongs to the binding
        // itself. It goes out without the entity tag, because the state from before the binding
        // must not be confirmed as current.
        gets = _proxy->matching("GET", "/api/v1/desktop/current-vpn-device");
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
        // Both routes are public: the client is signed in at this point and still leaves out its
        // token.
        for (const char* path : {"/api/v1/service-status", "/api/v1/tariffs"}) {
            const auto requests = _proxy->matching("GET", path);
            QCOMPARE(requests.size(), size_t(1));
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
        // The path given here ends in a slash and matches whatever follows, so both the failed and
        // the successful deletion are found, in the order sent.
        QCOMPARE(deleted.size(), size_t(2));
        // The slash becomes %2F, the blank %20 and é its two UTF-8 bytes, C3 A9. The marks !*'()~
        // stay as they are. An unencoded slash would have addressed a different route.
        QCOMPARE(deleted[0].target, std::string("/api/v1/me/vpn-devices/a%2Fb%20c!*'()~%C3%A9"));

        awaitTask(rig->client->createDevice(QStringLiteral("  Ноутбук  "), QStringLiteral("linux")));
        const auto created = _proxy->matching("POST", "/api/v1/me/vpn-devices");
        QCOMPARE(created.size(), size_t(1));
        // The label loses its outer blanks and the members come in a fixed order. The whole text
        // is compared, so an extra member would fail the test as well.
        QCOMPARE(created[0].body, std::string(R"({"label":"Ноутбук","platform":"linux"})"));
        QVERIFY(created[0].header("Authorization").rfind("Bearer ", 0) == 0);

        const VpnDevicesOverview overview = awaitTask(rig->client->getDevicesOverview());
        // One device was deleted and one added, so the number is the same as before.
        QCOMPARE(overview.devices().size(), before.devices().size());
        const QString deviceId = overview.devices().last().id();
        // Confirms that the last entry is the device just created, since its id is used for the
        // changes below.
        QCOMPARE(overview.devices().last().label(), QStringLiteral("Ноутбук"));
        awaitTask(rig->client->updateDevicePlatform(deviceId, QStringLiteral("windows")));
        const auto patched = _proxy->matching("PATCH", "/api/v1/me/vpn-devices/");
        QCOMPARE(patched.size(), size_t(1));
        QCOMPARE(patched[0].target, "/api/v1/me/vpn-devices/" + deviceId.toStdString() + "/platform");
        QCOMPARE(patched[0].body, std::string(R"({"platform":"windows"})"));

        const QByteArray svg = awaitTask(rig->client->getDeviceQr(deviceId));
        QVERIFY(svg.contains("<svg"));
        const auto qr = _proxy->matching("GET", "/api/v1/me/vpn-devices/");
        // The picture is asked for as SVG and not as JSON. The last match is used because earlier
        // GET requests may share the beginning of the path.
        QCOMPARE(qr.back().header("Accept"), std::string("image/svg+xml"));
        QVERIFY(!qr.back().hasHeader("Content-Type"));

        awaitTask(rig->client->getProfiles());
        QCOMPARE(_proxy->matching("GET", "/api/v1/me/vpn-profiles").size(), size_t(1));

        PaymentCreateRequest purchase;
        purchase.tariffCode = QStringLiteral("month");
        // Set by the caller and not by the client, so a repeated attempt can carry the same key.
        // It is sent both as a header and in the body.
        purchase.idempotencyKey = QStringLiteral("9b7c1d2e-0000-4000-8000-000000000001");
        purchase.offerAccepted = purchase.privacyAccepted = purchase.legalUseConfirmed = true;
        const PaymentCheckout checkout = awaitTask(rig->client->createPayment(purchase));
        QVERIFY(checkout.paymentUrl());
        const auto payment = _proxy->matching("POST", "/api/v1/payments");
        QCOMPARE(payment.size(), size_t(1));
        QCOMPARE(payment[0].header("Idempotency-Key"), purchase.idempotencyKey.toStdString());
        // Promo code and return address were not set, and their members are sent all the same. The
        // service sees the same set of members for every purchase of this form.
        QCOMPARE(keysOf(payment[0]), (std::vector<std::string>{"tariff_code", "promo_code", "idempotency_key",
                                                                "return_url", "offer_accepted", "privacy_accepted",
                                                                "legal_use_confirmed"}));
        const QList<PaymentSummary> payments = awaitTask(rig->client->getPayments());
        QVERIFY(!payments.isEmpty());
        QCOMPARE(_proxy->matching("GET", "/api/v1/payments?limit=20").size(), size_t(1));
        // The id from the list has to lead to the same payment when it is asked for alone.
        QCOMPARE(awaitTask(rig->client->getPayment(payments.first().id())).id(), payments.first().id());

        awaitTask(rig->client->requestEmailVerification(QStringLiteral(" New@Example.test")));
        const auto verification = _proxy->matching("POST", "/api/v1/auth/email/verification/request");
        // The address is trimmed and made small here too, as for the sign-in, so both name the
        // same account.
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
        // The address is cleaned up, but the password keeps its blanks, since they are part of it.
        // A missing referral code is sent as null and not left out.
        QCOMPARE(requests[0].body,
                 std::string(R"({"email":"fresh.user@example.test","password":" pw 12345678 ","platform":"android","referral_code":null})"));
        // The account still has to be verified, so registering must not leave a session behind.
        QVERIFY(!rig->client->hasSession());
    }

    void trialClaimForgetsTheCachedDevice() {
        auto rig = proxiedRig();
        signIn(*rig, DemoService::kFreshEmail);
        // This fetch gives the client a cached state with an entity tag; without it the final
        // check would prove nothing.
        awaitTask(rig->client->getCurrentVpnDevice());
        awaitTask(rig->client->claimTrial(QStringLiteral(" Этот компьютер ")));
        const auto claims = _proxy->matching("POST", "/api/v1/trial/claim");
        QCOMPARE(claims.size(), size_t(1));
        QCOMPARE(claims[0].body, std::string(R"({"platform":"android","label":"Этот компьютер"})"));
        _proxy->clear();
        awaitTask(rig->client->getCurrentVpnDevice());
        // The claim can change which devices the account has, so the next fetch must ask for the
        // full state again.
        QVERIFY(!_proxy->matching("GET", "/api/v1/desktop/current-vpn-device")[0].hasHeader("If-None-Match"));
    }

    void webModeRefusesSessionManagementWithoutARequest() {
        auto rig = proxiedRig();
        signIn(*rig);
        _proxy->clear();
        // The calls return different types, so each is wrapped in a coroutine without a result.
        // The wrappers capture by reference and stay in this vector until their tasks have ended,
        // as their captures live in the lambda objects.
        const std::vector<std::function<QCoro::Task<void>()>> calls = {
            [&]() -> QCoro::Task<void> { co_await rig->client->getMobileSessions(); },
            [&]() -> QCoro::Task<void> { co_await rig->client->logoutOtherSessions(); },
            [&]() -> QCoro::Task<void> { co_await rig->client->logoutAllSessions(); },
            [&]() -> QCoro::Task<void> { co_await rig->client->revokeMobileSession(QStringLiteral("s")); },
        };
        for (const auto& call : calls) {
            QCOMPARE(failureOf(call()).code(), QStringLiteral("mobile_sessions_unsupported"));
        }
        // The refusal comes from the client itself: the service has no say in it, and the session
        // must survive the attempts.
        QVERIFY(_proxy->requests().empty());
        QVERIFY(rig->client->hasSession());

        // A web session ends on this computer alone; the proxy still has no record after this
        // call.
        awaitTask(rig->client->logout());
        QVERIFY(_proxy->requests().empty());
        QVERIFY(!rig->client->hasSession());
        QVERIFY(!rig->storage.values.contains(kSessionKey));
    }

    void failedSignInKeepsThePreviousSession() {
        auto rig = directRig();
        signIn(*rig);
        const std::string stored = rig->storage.values.at(kSessionKey);
        // The attempt is made while signed in. A new session may replace the old one only after
        // the service has accepted it.
        const ApiException error = failureOf(rig->client->login(QString::fromLatin1(DemoService::kPaidEmail),
                                                                QStringLiteral("wrong password")));
        QCOMPARE(error.code(), QStringLiteral("invalid_credentials"));
        QCOMPARE(error.userMessage(), QStringLiteral("Неверная почта или пароль."));
        QVERIFY(rig->client->hasSession());
        QCOMPARE(rig->storage.values.at(kSessionKey), stored);
    }

    void unreachableStorageStillSignsIn() {
        ApiClientOptions options;
        // Short, so that the test does not wait long for a storage that gives no answer.
        options.persistLimit = std::chrono::milliseconds(200);
        auto rig = directRig(options);
        // Switched before the sign-in, so that storing the new session is what goes unanswered.
        // The sign-in must still finish, and the session works from memory.
        rig->storage.mode = MemorySecureStorage::Mode::silent;
        signIn(*rig);
        QVERIFY(rig->client->hasSession());
        QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kPaidEmail));
    }

    void mobileSignOutEndsLocallyWhateverThePostGets_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("service error") << QByteArray(R"({"kind":"status","status":503})");
        QTest::newRow("connection dropped") << QByteArray(R"({"kind":"drop"})");
        QTest::newRow("token expired") << QByteArray(R"({"kind":"status","status":401,"code":"invalid_vizidu_token"})");
    }
    void mobileSignOutEndsLocallyWhateverThePostGets() {
        QFETCH(QByteArray, fault);
        auto rig = proxiedRig();
        storeMobileSession(*rig);
        awaitTask(rig->client->initialize());
        json rule = json::parse(fault.toStdString());
        rule["path"] = "/api/v1/mobile/auth/logout";
        // One use is enough, because the sign-out is sent a single time. A repeated request would
        // get through, and the count below would show it.
        rule["count"] = 1;
        _service->addFault(rule);
        _proxy->clear();

        // The call must return normally although its request fails; an exception here would end
        // the test.
        awaitTask(rig->client->logout());
        QVERIFY(!rig->client->hasSession());
        QVERIFY(!rig->storage.values.contains(kSessionKey));
        QCOMPARE(_proxy->matching("POST", "/api/v1/mobile/auth/logout").size(), size_t(1));
        // An expired token is not refreshed just to sign out.
        QVERIFY(_proxy->matching("POST", "/api/v1/mobile/auth/refresh").empty());
    }

    void refreshAnswerShapes_data() {
        QTest::addColumn<QByteArray>("fault");  // JSON rule without the path
        QTest::addColumn<QString>("failure");   // empty: the refresh succeeds
        // The refresh was answered with 200, so the failure has no status of its own and its text
        // form shows null.
        const QString refused = QStringLiteral("ApiException(invalid_refresh_token, null)");
        QTest::newRow("no token") << QByteArray(R"({"kind":"json","body":{"token_type":"bearer","expires_in":900}})")
                                  << refused;
        // The token must be text. A number is treated like a missing token and not converted.
        QTest::newRow("token not text") << QByteArray(R"({"kind":"json","body":{"vizidu_token":42}})") << refused;
        QTest::newRow("empty answer") << QByteArray(R"({"kind":"empty","status":200})") << refused;
        QTest::newRow("no new cookie") << QByteArray(R"({"kind":"set_cookie","cookie":"none"})") << QString();
    }
    void refreshAnswerShapes() {
        QFETCH(QByteArray, fault);
        QFETCH(QString, failure);
        auto rig = directRig();
        signIn(*rig);
        // Both credentials are noted before the refresh, because each of them can change or stay
        // on its own.
        const std::string cookie = storedField(*rig, "refresh_token");
        const std::string token = storedField(*rig, "vizidu_token");
        _service->admin("POST", "/__admin/expire-access-tokens");
        json rule = json::parse(fault.toStdString());
        rule["path"] = "/api/v1/auth/web/refresh";
        rule["count"] = 1;
        _service->addFault(rule);

        if (failure.isEmpty()) {
            QCOMPARE(awaitTask(rig->client->getMe()).email(), kPaidEmail);
            QVERIFY(storedField(*rig, "vizidu_token") != token);
            // Without a new cookie the one held stays the refresh credential.
            QCOMPARE(storedField(*rig, "refresh_token"), cookie);
        } else {
            QCOMPARE(failureOf(rig->client->getMe()).toString(), failure);
            // A refresh answer without a usable token ends the session like a refusal, since the
            // old token has expired and no new one came.
            QVERIFY(!rig->client->hasSession());
            QVERIFY(!rig->storage.values.contains(kSessionKey));
        }
    }

    void metadataFailureDuringRefreshKeepsTheSession() {
        auto stall = std::make_shared<DeviceInfoStall>();
        PlatformSources sources = PlatformSources::system();
        // Only the device information is replaced. The lambda owns a share of the counters, so
        // they last as long as the sources.
        sources.deviceInfo = [stall] { return stalledDeviceInfo(stall); };
        PlatformMetadataLimits limits;
        // Three limits are stacked: the client waits 100 ms, the provider 300 ms and the look-up
        // takes 600 ms. The client therefore gives up first, while the look-up goes on behind it.
        limits.deviceInfo = std::chrono::milliseconds(300);
        ApiClientOptions options;
        options.metadataLimit = std::chrono::milliseconds(100);
        auto rig = std::make_unique<ClientRig>(_proxy->origin(), _service->caFile(), options, sources, limits);
        signIn(*rig);
        const std::string stored = rig->storage.values.at(kSessionKey);
        _service->admin("POST", "/__admin/expire-access-tokens");
        _proxy->clear();

        // Switched on after the sign-in, so that the login gets its metadata and only the refresh
        // has to wait for it.
        stall->on = true;
        QCOMPARE(failureOf(rig->client->getMe()).toString(), QStringLiteral("ApiException(client_setup_error, null)"));
        QVERIFY(rig->client->hasSession());
        QCOMPARE(rig->storage.values.at(kSessionKey), stored);
        // The failure came before anything was sent. The service never saw the refresh, so the
        // stored credential is unused and still good for the next attempt.
        QVERIFY(_proxy->matching("POST", "/api/v1/auth/web/refresh").empty());

        // The next request refreshes as usual.
        stall->on = false;
        QCOMPARE(awaitTask(rig->client->getMe()).email(), kPaidEmail);
        // The record changed, so this call really refreshed and did not live on the old token.
        QVERIFY(rig->storage.values.at(kSessionKey) != stored);
        // The stalled look-up must end before the provider it runs in goes away.
        QTRY_COMPARE(stall->finished, stall->started);
    }

    // A refresh still running when its account signs out, or another one
    // signs in, answers for an account that is no longer there.
    void refreshAnswerAfterTheAccountLeftIsDropped_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<QString>("failure");
        // The service granted the refresh, but its account has left. The caller learns that it is
        // no longer signed in.
        const QString gone = QStringLiteral("ApiException(authentication_required, null)");
        QTest::newRow("granted, signed out") << false << false << gone;
        QTest::newRow("granted, other account signed in") << false << true << gone;
        QTest::newRow("refused, other account signed in")
            << true << true << QStringLiteral("ApiException(invalid_refresh_token, 401)");
    }
    void refreshAnswerAfterTheAccountLeftIsDropped() {
        QFETCH(bool, refused);
        QFETCH(bool, otherAccount);
        QFETCH(QString, failure);
        auto rig = directRig();
        signIn(*rig);
        _service->admin("POST", "/__admin/expire-access-tokens");
        if (refused) _service->admin("POST", "/__admin/refuse-refresh", {{"enabled", true}});
        // The delay keeps the refresh open while the account signs out and, in two of the rows,
        // another one signs in.
        _service->addFault(
            {{"path", "/api/v1/auth/web/refresh"}, {"kind", "delay"}, {"delay_ms", 1500}, {"count", 1}});

        // The call starts at once but is not awaited, so the test can go on while it waits for its
        // refresh.
        auto late = rig->client->getMe();
        // The refresh has reached the service, which holds it back.
        QTRY_VERIFY_WITH_TIMEOUT(_service->faults().empty(), 10000);
        // A web sign-out sends no request and does not have to wait for the refresh that is under
        // way.
        awaitTask(rig->client->logout());
        std::optional<std::string> stored;
        if (otherAccount) {
            signIn(*rig, DemoService::kFreshEmail);
            // Copied before the late answer arrives, to show that it neither replaces nor removes
            // the record of the new account.
            stored = rig->storage.values.at(kSessionKey);
        }

        // The old call ends with its own result. A refusal keeps its 401 here, but it must not act
        // on the session that has taken the place of the old one.
        QCOMPARE(failureOf(std::move(late)).toString(), failure);
        QCOMPARE(rig->client->hasSession(), otherAccount);
        QCOMPARE(rig->storage.values.contains(kSessionKey), otherAccount);
        if (otherAccount) {
            QCOMPARE(rig->storage.values.at(kSessionKey), *stored);
            // The new account has to go on working with its own token, not with one granted to the
            // account before.
            QCOMPARE(awaitTask(rig->client->getMe()).email(), QString::fromLatin1(DemoService::kFreshEmail));
        }
    }

    void boundDeviceOfAnotherPlatformIsRefused() {
        auto rig = proxiedRig();
        signIn(*rig);
        // The desktop route binds Windows and Linux devices alike; this
        // computer accepts only its own platform's.
        QString otherPlatformDevice;
        const VpnDevicesOverview overview = awaitTask(rig->client->getDevicesOverview());
        for (const VpnDeviceSummary& device : overview.devices()) {
            const QString platform = device.platform().toLower();
            const bool desktop = platform == QLatin1String("windows") || platform == QLatin1String("linux");
            // If several devices qualify, the last one is taken; any desktop device of the other
            // platform serves the purpose.
            if (desktop && platform != platform_info::platformValue()) {
                otherPlatformDevice = device.id();
            }
        }
        // Without such a device in the demo account the test could not show anything, so it stops
        // here.
        QVERIFY(!otherPlatformDevice.isEmpty());
        // Fetches the state once first, so that an entity tag exists which the refused binding has
        // to drop.
        awaitTask(rig->client->getCurrentVpnDevice());

        const QString mismatch = QStringLiteral("ApiException(vpn_device_platform_mismatch, null)");
        // The mismatch has no status: the service accepted the binding, and it is the client that
        // turns the device down.
        QCOMPARE(failureOf(rig->client->bindCurrentVpnDevice(otherPlatformDevice)).toString(), mismatch);
        // The refused state was not remembered: the next fetch asks afresh
        // and is refused the same way.
        _proxy->clear();
        QCOMPARE(failureOf(rig->client->getCurrentVpnDevice()).toString(), mismatch);
        const auto gets = _proxy->matching("GET", "/api/v1/desktop/current-vpn-device");
        QCOMPARE(gets.size(), size_t(1));
        QVERIFY(!gets[0].hasHeader("If-None-Match"));
        // The wrong device is no reason to sign out; the user can bind another one.
        QVERIFY(rig->client->hasSession());
    }

    void notModifiedWithNothingCachedIsAFailure() {
        auto rig = proxiedRig();
        signIn(*rig);
        // The rule is limited to GET because the same path also takes the PUT of a binding.
        _service->addFault({{"path", "/api/v1/desktop/current-vpn-device"}, {"method", "GET"}, {"kind", "empty"},
                            {"status", 304}, {"count", 1}});
        // A 304 refers to a state that this client never received. With nothing to return, it has
        // to be an error like any other unexpected status.
        QCOMPARE(failureOf(rig->client->getCurrentVpnDevice()).toString(), QStringLiteral("ApiException(http_304, 304)"));
        // No entity tag was taken from it.
        _proxy->clear();
        QVERIFY(!awaitTask(rig->client->getCurrentVpnDevice()).candidates().isEmpty());
        QVERIFY(!_proxy->matching("GET", "/api/v1/desktop/current-vpn-device")[0].hasHeader("If-None-Match"));
    }

    void signInAnswerWithoutUserAsksForIt_data() {
        QTest::addColumn<bool>("withUser");
        QTest::newRow("with user") << true;
        QTest::newRow("without user") << false;
    }
    void signInAnswerWithoutUserAsksForIt() {
        QFETCH(bool, withUser);
        if (!withUser) {
            _service->addFault(
                {{"path", "/api/v1/auth/web/login"}, {"kind", "omit_field"}, {"field", "user"}, {"count", 1}});
        }
        auto rig = proxiedRig();
        // The caller gets the user in both rows; where the user comes from is what the count below
        // tells apart.
        QCOMPARE(awaitTask(rig->client->login(kPaidEmail, kPassword)).email(), kPaidEmail);
        const auto me = _proxy->matching("GET", "/api/v1/me");
        QCOMPARE(me.size(), size_t(withUser ? 0 : 1));
        // The extra request is made with the token just received, so the new session must be in
        // use before the login has returned.
        if (!withUser) QCOMPARE(me[0].header("Authorization"), "Bearer " + storedField(*rig, "vizidu_token"));
    }

    // Registration answers that neither sign in nor ask for verification.
    void registrationAnswersThatCannotSignIn_data() {
        QTest::addColumn<QByteArray>("answer");
        // In web mode two tokens in the body do not make a session, even with a user beside them.
        QTest::newRow("both tokens in web mode")
            << QByteArray(R"({"vizidu_token":"a","refresh_token":"b","user":{"email":"new@quorix.test"}})");
        // The status asks for verification, but a token beside it contradicts that. A mixed answer
        // is refused and not read as one or the other.
        QTest::newRow("access token only") << QByteArray(R"({"vizidu_token":"a","status":"verification_required"})");
        QTest::newRow("refresh token only") << QByteArray(R"({"refresh_token":"b"})");
        // Without tokens only the one known status is accepted; any other text, none at all or a
        // list is a failure.
        QTest::newRow("no tokens, another status") << QByteArray(R"({"status":"created"})");
        QTest::newRow("no tokens, no status") << QByteArray(R"({})");
        QTest::newRow("status not text") << QByteArray(R"({"status":["verification_required"]})");
    }
    void registrationAnswersThatCannotSignIn() {
        QFETCH(QByteArray, answer);
        auto rig = directRig();
        // Someone is signed in during the registration, so that the test can show what a bad
        // answer does to that session.
        signIn(*rig);
        const std::string stored = rig->storage.values.at(kSessionKey);
        _service->addFault({{"path", "/api/v1/auth/register"},
                            {"kind", "json"},
                            {"status", 201},
                            {"body", json::parse(answer.toStdString())},
                            {"count", 1}});

        QCOMPARE(failureOf(rig->client->registerAccount(QStringLiteral("new@quorix.test"), QStringLiteral("pw-12345678")))
                     .toString(),
                 QStringLiteral("ApiException(invalid_auth_response, null)"));
        // The session signed in before is left as it was.
        QVERIFY(rig->client->hasSession());
        QCOMPARE(rig->storage.values.at(kSessionKey), stored);
        // The kept session must also work, not merely be stored.
        QCOMPARE(awaitTask(rig->client->getMe()).email(), kPaidEmail);
    }

    void paymentListFallsBackToPayments_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("items") << QByteArray(R"({"items":[{"id":"i-1"}]})") << QStringList{"i-1"};
        QTest::newRow("payments only") << QByteArray(R"({"payments":[{"id":"p-1"},{"id":"p-2"}]})")
                                       << QStringList{"p-1", "p-2"};
        // An answer with neither list means no payments, not an error.
        QTest::newRow("neither") << QByteArray(R"({"count":0})") << QStringList();
    }
    void paymentListFallsBackToPayments() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, ids);
        auto rig = directRig();
        signIn(*rig);
        // The rule names the method because creating a payment uses the same path.
        _service->addFault({{"path", "/api/v1/payments"},
                            {"method", "GET"},
                            {"kind", "json"},
                            {"body", json::parse(answer.toStdString())},
                            {"count", 1}});
        QStringList received;
        // Collects the ids in the order received, so the comparison covers order as well as
        // content.
        for (const PaymentSummary& payment : awaitTask(rig->client->getPayments())) received.append(payment.id());
        QCOMPARE(received, ids);
    }

    void errorTexts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // Shown for codes without a text of their own, so that a technical name never reaches the
        // user.
        const QString general = QStringLiteral("Не удалось выполнить запрос. Повторите попытку.");
        QTest::newRow("http_503") << "http_503" << general;
        QTest::newRow("invalid_server_response") << "invalid_server_response" << general;
        QTest::newRow("mobile_sessions_unsupported") << "mobile_sessions_unsupported" << general;
        // Codes are compared exactly: in capitals even a known code gets the general text.
        QTest::newRow("capitals") << "INVALID_CREDENTIALS" << general;
        QTest::newRow("empty code") << "" << general;
        QTest::newRow("invalid_vizidu_token") << "invalid_vizidu_token" << "Сессия завершена. Войдите снова.";
        QTest::newRow("network_error") << "network_error" << "Не удалось связаться с Quorix. Проверьте интернет.";
        QTest::newRow("request_timeout") << "request_timeout" << "Сервер отвечает слишком долго. Повторите попытку.";
        QTest::newRow("device_limit_reached") << "device_limit_reached"
                                              << "Достигнут лимит устройств для текущего тарифа.";
        // This text names the platform the test runs on, so it is put together in the same way and
        // not written out.
        QTest::newRow("platform mismatch")
            << "vpn_device_platform_mismatch"
            << QStringLiteral("Для этого компьютера можно выбрать только %1-устройство.").arg(platform_info::displayName());
        QTest::newRow("mobile_session_not_found") << "mobile_session_not_found" << "Сессия уже завершена.";
    }
    void errorTexts() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        // The same code is tried with two statuses, because the text must depend on the code
        // alone. A 401 with an unknown code, for instance, does not turn into the message about an
        // ended session.
        QCOMPARE(ApiException(code, 400).userMessage(), message);
        QCOMPARE(ApiException(code, 401).userMessage(), message);
    }

    void exceptionTextForm() {
        QCOMPARE(ApiException(QStringLiteral("device_limit_reached"), 409).toString(),
                 QStringLiteral("ApiException(device_limit_reached, 409)"));
        // what() gives the same form as toString(), encoded in UTF-8, and a missing status is
        // written as null.
        QCOMPARE(QString::fromUtf8(ApiException(QStringLiteral("network_error")).what()),
                 QStringLiteral("ApiException(network_error, null)"));
    }
};

// These tests draw nothing, so an application object without a window system is enough. It
// provides the event loop that the tasks and timers need.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "api_client_test.moc"

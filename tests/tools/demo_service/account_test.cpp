// Devices, trial, profiles, the current VPN device with its entity tag, and
// the node listeners behind the share links.

#include "demo_service_process.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace demo::testing {
namespace {

// The installation that desktop() sends by default. A device bound under it stays bound for the
// later tests of the fixture.
constexpr const char *kInstallation = "6f1c2a9e-1b2c-4d3e-8f40-123456789abc";

// The tests of this fixture share one service process, started before the first and deleted after
// the last, so devices, bindings and claimed trials carry over from test to test. A new test must
// not disturb what others expect of an account, such as its number of devices.
class DemoServiceAccount : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new DemoServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  std::string signIn(const char *email) {
    return signInWeb(*client_, email, DemoServiceProcess::kPassword).accessToken;
  }
  // Adds the installation id to the web-app and bearer headers, the set that the desktop route
  // needs. Passing another id makes the same account appear as a second installation.
  httplib::Headers desktop(const std::string &token, const std::string &installation = kInstallation) {
    httplib::Headers headers = webApp(bearer(token));
    headers.emplace("X-Quorix-Installation-Id", installation);
    return headers;
  }
  Json devices(const std::string &token) { return jsonOf(client_->Get("/api/v1/me/vpn-devices", bearer(token))); }
  // Returns the id of the first device on that platform, or an empty string if there is none. The
  // overview is kept in a local because the loop runs over a part of it, which would not outlive a
  // temporary.
  std::string deviceIdOnPlatform(const std::string &token, const std::string &platform) {
    const Json overview = devices(token);
    for (const auto &device : overview["items"]) {
      if (device["platform"] == platform) return device["id"];
    }
    return {};
  }

  static DemoServiceProcess *service_;
  // GoogleTest builds a new fixture object for each test, so each gets its own client. The
  // initializer can use service_ because SetUpTestSuite has run by then.
  std::unique_ptr<httplib::SSLClient> client_ = service_->client();
};

DemoServiceProcess *DemoServiceAccount::service_ = nullptr;

// The part of a share link that names the server; VMess carries it inside Base64 JSON.
std::string linkTarget(const std::string &uri) {
  // Other schemes show the host and port in plain text, so the whole link is returned and the
  // caller searches it.
  if (uri.rfind("vmess://", 0) != 0) return uri;
  const std::string payload = uri.substr(8);
  std::string decoded(payload.size(), '\0');
  // EVP_DecodeBlock yields three bytes for every four characters, so a buffer as long as the
  // payload is large enough. It counts padding as output too: "e30=" gives 3, though the text is
  // the two characters "{}" and a zero byte.
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                     reinterpret_cast<const unsigned char *>(payload.data()),
                                     static_cast<int>(payload.size()));
  if (length < 0) return {};
  // Cuts after the first closing brace to drop the zero bytes left by padding and by the oversized
  // buffer, which works only while the JSON has no nested object. Without a brace, find returns
  // npos, npos + 1 wraps to 0, and the empty text fails to parse. Parsing is told not to throw, so
  // the check below catches that.
  const Json fields = Json::parse(decoded.substr(0, decoded.find('}') + 1), nullptr, false);
  if (!fields.is_object()) return {};
  // The port is read as text, so the link's JSON must carry it as a string and not as a number.
  return fields.value("add", "") + ":" + fields.value("port", "");
}

// Connects to a node on the loopback address and collects what it sends. Reading goes on until the
// node closes the connection or an error occurs, so a node that greets and then stays open would
// block the test. A failed connection gives an empty string, which no expected greeting matches.
std::string greetingFrom(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
    char buffer[128];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Follows a desktop client from an unbound state to a bound one, then compares each link it
// receives with the listener the service reports for the same node. It needs the paid account to
// have exactly one desktop device that is not yet bound, so it must run before anything adds
// another.
TEST_F(DemoServiceAccount, CurrentDeviceBindingHandsOutLinksOfEverySchemeToLiveNodes) {
  const std::string token = signIn(DemoServiceProcess::kPaidEmail);
  auto unbound = client_->Get("/api/v1/desktop/current-vpn-device", desktop(token));
  ASSERT_EQ(unbound->status, 200) << unbound->body;
  const Json before = jsonOf(unbound);
  EXPECT_EQ(before["binding_required"], true);
  ASSERT_EQ(before["candidates"].size(), 1u) << "only desktop platforms are candidates";
  EXPECT_EQ(before["candidates"][0]["platform"], "windows");

  const std::string windowsId = before["candidates"][0]["id"];
  auto bound = client_->Put("/api/v1/desktop/current-vpn-device", desktop(token),
                            Json{{"vpn_device_id", windowsId}}.dump(), "application/json");
  ASSERT_EQ(bound->status, 200) << bound->body;
  const Json state = jsonOf(bound);
  EXPECT_EQ(state["binding_required"], false);
  EXPECT_EQ(state["device"]["id"], windowsId);
  EXPECT_TRUE(state["revision"].is_string());
  EXPECT_TRUE(state["updated_at"].is_string());
  EXPECT_FALSE(state["routing"]["direct_domain_suffixes"].empty());

  std::set<std::string> schemes;
  std::set<int> ports;
  for (const auto &node : state["device"]["nodes"]) {
    EXPECT_EQ(node["eligible"], true);
    const std::string uri = node["connection"]["uri"];
    schemes.insert(uri.substr(0, uri.find("://")));
    const std::string code = node["code"];
    // The node code joins the two lists: the link must point at the port its listener reports, and
    // that port must answer with the same code.
    for (const auto &listener : service_->ready()["nodes"]) {
      if (listener["code"] == code) {
        const int port = listener["port"];
        EXPECT_NE(linkTarget(uri).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << uri;
        EXPECT_EQ(greetingFrom(port), "QUORIX-DEMO-NODE " + code + "\r\n");
        ports.insert(port);
      }
    }
  }
  EXPECT_EQ(schemes, (std::set<std::string>{"vless", "vmess", "trojan", "ss", "hysteria2", "tuic"}));
  // A node whose code matched no listener would skip the checks in the inner loop without failing.
  // Requiring six different ports proves that six listeners were matched and greeted.
  EXPECT_EQ(ports.size(), 6u);

  // The phone of the same account does not fit the desktop route, and a
  // device already bound elsewhere cannot be taken over.
  auto mismatch = client_->Put("/api/v1/desktop/current-vpn-device", desktop(token),
                               Json{{"vpn_device_id", deviceIdOnPlatform(token, "android")}}.dump(), "application/json");
  EXPECT_EQ(detailOf(mismatch), "vpn_device_platform_mismatch");
  auto taken = client_->Put("/api/v1/desktop/current-vpn-device",
                            desktop(token, "1d2c3b4a-5e6f-4a8b-9c0d-1e2f3a4b5c6d"),
                            Json{{"vpn_device_id", windowsId}}.dump(), "application/json");
  EXPECT_EQ(detailOf(taken), "vpn_device_already_bound");
}

// Uses a different account and installation from the binding test, so neither binding gets in the
// way of the other. The device has to be bound first, because the tag is taken from the state of a
// bound device.
TEST_F(DemoServiceAccount, CurrentDeviceAnswers304ForAnUnchangedEntityTag) {
  const std::string token = signIn(DemoServiceProcess::kOtherEmail);
  const std::string installation = "2a3b4c5d-6e7f-4a1b-8c2d-3e4f5a6b7c8d";
  const std::string deviceId = devices(token)["items"][0]["id"];
  ASSERT_EQ(client_->Put("/api/v1/desktop/current-vpn-device", desktop(token, installation),
                         Json{{"vpn_device_id", deviceId}}.dump(), "application/json")->status, 200);

  auto first = client_->Get("/api/v1/desktop/current-vpn-device", desktop(token, installation));
  ASSERT_EQ(first->status, 200);
  const std::string etag = first->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());

  // The same headers serve both conditional requests. The first must answer 304 because nothing
  // has changed; after the platform change the tag is stale, and the full state must come back
  // with a new tag and revision.
  httplib::Headers conditional = desktop(token, installation);
  conditional.emplace("If-None-Match", etag);
  auto unchanged = client_->Get("/api/v1/desktop/current-vpn-device", conditional);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_TRUE(unchanged->body.empty());

  // A platform change re-issues the node credentials, so the state changes.
  ASSERT_EQ(client_->Patch("/api/v1/me/vpn-devices/" + deviceId + "/platform", bearer(token),
                           Json{{"platform", "linux"}}.dump(), "application/json")->status, 200);
  auto changed = client_->Get("/api/v1/desktop/current-vpn-device", conditional);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), etag);
  EXPECT_NE(jsonOf(changed)["revision"], jsonOf(first)["revision"]);
}

// Tries a real device id of another account on each route that takes one. The answer is 404
// device_not_found and not a refusal of access, so it does not confirm that the id exists. The
// owner's list is read last to show that the two delete requests removed nothing.
TEST_F(DemoServiceAccount, AnotherAccountsDeviceIsNotFound) {
  const std::string mine = signIn(DemoServiceProcess::kPaidEmail);
  const std::string theirs = signIn(DemoServiceProcess::kOtherEmail);
  const std::string foreignId = devices(theirs)["items"][0]["id"];

  const auto path = "/api/v1/me/vpn-devices/" + foreignId;
  EXPECT_EQ(detailOf(client_->Delete(path, bearer(mine))), "device_not_found");
  EXPECT_EQ(detailOf(client_->Patch(path + "/platform", bearer(mine), Json{{"platform", "linux"}}.dump(),
                                    "application/json")),
            "device_not_found");
  EXPECT_EQ(detailOf(client_->Get(path + "/subscription-qr", bearer(mine))), "device_not_found");
  EXPECT_EQ(detailOf(client_->Put("/api/v1/desktop/current-vpn-device", desktop(mine),
                                  Json{{"vpn_device_id", foreignId}}.dump(), "application/json")),
            "device_not_found");
  EXPECT_EQ(client_->Delete(path, bearer(mine))->status, 404);
  // Still there for its owner.
  EXPECT_EQ(devices(theirs)["items"].size(), 1u);
}

// The order of the steps matters, as the same device request fails for two different reasons.
// Before the trial the account has no subscription; after it, the trial's own device fills the
// only place. The claim cannot be undone and the service is shared, so no other test can count on
// this account still having its trial.
TEST_F(DemoServiceAccount, TrialGivesOneDeviceAndCannotBeClaimedTwice) {
  const std::string token = signIn(DemoServiceProcess::kFreshEmail);
  const Json before = devices(token);
  EXPECT_EQ(before["trial_available"], true);
  EXPECT_EQ(before["has_paid_vizidu"], false);

  const Json device = {{"label", "Ноутбук"}, {"platform", "windows"}};
  EXPECT_EQ(detailOf(client_->Post("/api/v1/me/vpn-devices", bearer(token), device.dump(), "application/json")),
            "active_subscription_required");

  // The spaces around the label are deliberate: the device must come back with them trimmed and
  // the inner space kept.
  const Json claim = {{"platform", "android"}, {"label", "  Этот Android-телефон "}};
  auto claimed = client_->Post("/api/v1/trial/claim", bearer(token), claim.dump(), "application/json");
  ASSERT_EQ(claimed->status, 201) << claimed->body;
  auto repeated = client_->Post("/api/v1/trial/claim", bearer(token), claim.dump(), "application/json");
  EXPECT_EQ(repeated->status, 409);
  EXPECT_EQ(detailOf(repeated), "trial_already_claimed");

  const Json after = devices(token);
  EXPECT_EQ(after["trial_used"], true);
  EXPECT_EQ(after["trial_available"], false);
  EXPECT_TRUE(after["trial_vizidu"]["expires_at"].is_string());
  ASSERT_EQ(after["items"].size(), 1u);
  EXPECT_EQ(after["items"][0]["label"], "Этот Android-телефон");
  EXPECT_EQ(after["items"][0]["usable"], true);

  auto overLimit = client_->Post("/api/v1/me/vpn-devices", bearer(token), device.dump(), "application/json");
  EXPECT_EQ(overLimit->status, 409);
  EXPECT_EQ(detailOf(overLimit), "device_limit_reached");

  // Profiles pair devices with nodes, so one device and six nodes give six items.
  const Json profiles = jsonOf(client_->Get("/api/v1/me/vpn-profiles", bearer(token)));
  ASSERT_EQ(profiles["items"].size(), 6u);
  EXPECT_EQ(profiles["items"][0]["device"]["id"], after["items"][0]["id"]);
  EXPECT_TRUE(profiles["items"][0]["node"]["code"].is_string());
}

// A body that is not JSON gets 400, while readable JSON with a bad field gets 422 and a code
// naming the field. The label of 81 letters is one over the limit, a label of spaces counts as
// blank, and platform names are case-sensitive, so "Windows" is refused.
TEST_F(DemoServiceAccount, DeviceCreationValidatesItsInput) {
  const std::string token = signIn(DemoServiceProcess::kPaidEmail);
  struct Case {
    std::string body;
    int status;
    const char *code;
  };
  const Case cases[] = {
      {"not json", 400, "invalid_json"},
      {R"({"label": "   ", "platform": "windows"})", 422, "invalid_label"},
      {R"({"label": ")" + std::string(81, 'x') + R"(", "platform": "windows"})", 422, "invalid_label"},
      {R"({"label": "Ok", "platform": "Windows"})", 422, "invalid_platform"},
      {R"({"label": "Ok"})", 422, "invalid_platform"},
  };
  for (const auto &c : cases) {
    auto result = client_->Post("/api/v1/me/vpn-devices", bearer(token), c.body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << c.body;
    EXPECT_EQ(detailOf(result), c.code) << c.body;
  }
  // Eighty Cyrillic letters are eighty characters, not 160 bytes.
  std::string label;
  for (int i = 0; i < 80; ++i) label += "ж";
  // This device stays on the paid account for the rest of the suite, and macOS is a desktop
  // platform, so tests that count that account's devices or candidates have to run earlier.
  auto created = client_->Post("/api/v1/me/vpn-devices", bearer(token),
                               Json{{"label", label}, {"platform", "macos"}}.dump(), "application/json");
  EXPECT_EQ(created->status, 201) << created->body;
}

// Each case spoils one part of an otherwise complete request, so the status and code show which
// check refused it. Missing or unknown tokens give 401, while a bad installation id or a missing
// web-app header gives 400.
TEST_F(DemoServiceAccount, RequestsWithoutAValidSessionOrInstallationAreRefused) {
  const std::string token = signIn(DemoServiceProcess::kPaidEmail);
  struct Case {
    const char *name;
    httplib::Headers headers;
    int status;
    const char *code;
  };
  const Case cases[] = {
      {"no token", webApp({{"X-Quorix-Installation-Id", kInstallation}}), 401, "authentication_required"},
      {"unknown token", desktop("not-a-token"), 401, "invalid_vizidu_token"},
      {"nil installation", desktop(token, "00000000-0000-0000-0000-000000000000"), 400, "invalid_installation_id"},
      {"no installation", webApp(bearer(token)), 400, "invalid_installation_id"},
      {"no web-app header", [&] {
         // Built by hand because desktop() always adds the web-app header, the one thing this case
         // must leave out.
         httplib::Headers h = bearer(token);
         h.emplace("X-Quorix-Installation-Id", kInstallation);
         return h;
       }(), 400, "web_app_header_required"},
  };
  for (const auto &c : cases) {
    auto result = client_->Get("/api/v1/desktop/current-vpn-device", c.headers);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(detailOf(result), c.code) << c.name;
  }
  // An unknown API path must also answer with a detail code, so clients can read it like any other
  // error.
  EXPECT_EQ(detailOf(client_->Get("/api/v1/no-such-thing")), "not_found");
}

// Relies on the first device of the paid account being usable, since a pending one has neither a
// subscription address nor a QR code.
TEST_F(DemoServiceAccount, QrCodeAndSubscriptionOfAUsableDevice) {
  const std::string token = signIn(DemoServiceProcess::kPaidEmail);
  const Json device = devices(token)["items"][0];
  auto qr = client_->Get("/api/v1/me/vpn-devices/" + std::string(device["id"]) + "/subscription-qr",
                         {{"Authorization", "Bearer " + token}, {"Accept", "image/svg+xml"}});
  ASSERT_EQ(qr->status, 200);
  EXPECT_EQ(qr->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(qr->body.find("<svg"), std::string::npos);

  const std::string url = device["subscription_url"];
  // The device carries a full address, while the client takes only a path on the host it is
  // already connected to, so everything before "/sub/" is cut off. The request sends no bearer
  // token: the token in the path is enough, and an unknown one gets 404.
  const std::string path = url.substr(url.find("/sub/"));
  auto subscription = client_->Get(path);
  ASSERT_EQ(subscription->status, 200);
  EXPECT_FALSE(subscription->body.empty());
  EXPECT_EQ(client_->Get("/sub/guessed-token")->status, 404);
}

// Starts a service of its own instead of using the fixture, because the activation delay is set on
// the command line and would affect every other test. The checks hold only while the delay
// outlasts the requests made here.
TEST(DemoServiceDevices, NewDevicesStayPendingDuringTheActivationDelay) {
  DemoServiceProcess service({"--device-activation-delay", "3600"});
  auto client = service.client();
  const std::string token = signInWeb(*client, DemoServiceProcess::kPaidEmail, DemoServiceProcess::kPassword).accessToken;
  auto created = client->Post("/api/v1/me/vpn-devices", bearer(token),
                              Json{{"label", "Новый"}, {"platform", "linux"}}.dump(), "application/json");
  ASSERT_EQ(created->status, 201);
  const Json device = jsonOf(created);
  EXPECT_EQ(device["state"], "pending");
  EXPECT_EQ(device["usable"], false);
  EXPECT_TRUE(device["subscription_url"].is_null());
  // The owner does see the device, so the refusal has a code of its own and differs from the
  // device_not_found given for another account's device.
  EXPECT_EQ(detailOf(client->Get("/api/v1/me/vpn-devices/" + std::string(device["id"]) + "/subscription-qr",
                                 bearer(token))),
            "vpn_device_subscription_not_available");
}

}  // namespace
}  // namespace demo::testing

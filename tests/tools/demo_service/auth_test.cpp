// Sign-in, refresh, registration with e-mail verification and mobile
// sessions, against the real demo service over HTTPS.

#include "demo_service_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace demo::testing {
namespace {

// One service process serves the whole suite, so accounts, sessions and expired tokens left by one
// test are still there for the next. The client, in contrast, is new for each test.
class DemoServiceAuth : public ::testing::Test {
 protected:
  // gtest calls this once before the first test of the suite. A service that cannot start makes
  // the DemoServiceProcess constructor throw here, before any test body runs.
  static void SetUpTestSuite() { service_ = new DemoServiceProcess(); }
  static void TearDownTestSuite() {
    // The destructor stops the child process, and stop() adds a test failure if the service's logs
    // hold a sanitizer report.
    delete service_;
    service_ = nullptr;
  }

  // The token comes from the ready file of the running process, so these calls work only against
  // the service this suite started. The default body is an empty JSON object, for routes that take
  // no arguments.
  httplib::Result adminPost(const std::string &path, const std::string &body = "{}") {
    return client_->Post(path, {{"X-Quorix-Admin-Token", service_->adminToken()}}, body, "application/json");
  }

  static DemoServiceProcess *service_;
  // This initializer runs when gtest builds the fixture for a test, which is after SetUpTestSuite,
  // so service_ is already set.
  std::unique_ptr<httplib::SSLClient> client_ = service_->client();
};

DemoServiceProcess *DemoServiceAuth::service_ = nullptr;

TEST_F(DemoServiceAuth, WebSignInRefreshesWithCookieAndExpiredTokensGet401) {
  const WebSession session = signInWeb(*client_, "  PAID@Example.test ", DemoServiceProcess::kPassword);
  ASSERT_FALSE(session.accessToken.empty());
  // rfind with position 0 can match only at the start, so a result of 0 means that the cookie
  // begins with this name.
  ASSERT_EQ(session.refreshCookie.rfind("quorix_refresh=", 0), 0u) << session.refreshCookie;
  EXPECT_EQ(jsonOf(client_->Get("/api/v1/me", bearer(session.accessToken)))["email"], "paid@example.test");

  auto refreshed = client_->Post("/api/v1/auth/web/refresh", webApp({{"Cookie", session.refreshCookie}}), "",
                                 "application/json");
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 200) << refreshed->body;
  const std::string newToken = jsonOf(refreshed).value("vizidu_token", "");
  const std::string newCookie = refreshed->get_header_value("Set-Cookie");
  EXPECT_NE(newToken, session.accessToken);
  // session.refreshCookie is the bare name=value pair without attributes, so it would be found
  // inside the full Set-Cookie text if the value had stayed the same.
  EXPECT_EQ(newCookie.find(session.refreshCookie), std::string::npos) << "the refresh cookie must rotate";

  // The rotated-out cookie no longer refreshes.
  auto reused = client_->Post("/api/v1/auth/web/refresh", webApp({{"Cookie", session.refreshCookie}}), "",
                              "application/json");
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 401);
  EXPECT_EQ(detailOf(reused), "invalid_refresh_token");

  // Expiry must hit access tokens only: newToken stops working, while newCookie still has to buy a
  // fresh token below.
  ASSERT_EQ(adminPost("/__admin/expire-access-tokens")->status, 204);
  auto expired = client_->Get("/api/v1/me", bearer(newToken));
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(detailOf(expired), "invalid_vizidu_token");

  // Set-Cookie carries attributes after the first semicolon, but a Cookie header takes only the
  // pair, so the text is cut there.
  auto again = client_->Post("/api/v1/auth/web/refresh",
                             webApp({{"Cookie", newCookie.substr(0, newCookie.find(';'))}}), "", "application/json");
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(jsonOf(again).value("vizidu_token", "")))->status, 200);
}

TEST_F(DemoServiceAuth, SignInRefusalsCarryTheirCodes) {
  struct Case {
    const char *name;
    Json body;
    bool webHeader;
    int status;
    const char *code;
  };
  // A wrong password and an unknown address must give the same status and code, so the answer does
  // not tell which addresses have an account. The last row has correct credentials and is refused
  // only because the web-app header is left out.
  const Case cases[] = {
      {"wrong password", {{"email", "paid@example.test"}, {"password", "wrong password"}}, true, 401,
       "invalid_credentials"},
      {"unknown address", {{"email", "nobody@example.test"}, {"password", "whatever123"}}, true, 401,
       "invalid_credentials"},
      {"missing password", {{"email", "paid@example.test"}}, true, 422, "invalid_password"},
      {"password of wrong type", {{"email", "paid@example.test"}, {"password", 12345678}}, true, 422,
       "invalid_password"},
      {"no web-app header", {{"email", "paid@example.test"}, {"password", DemoServiceProcess::kPassword}}, false, 400,
       "web_app_header_required"},
  };
  for (const auto &c : cases) {
    auto result = client_->Post("/api/v1/auth/web/login", c.webHeader ? webApp() : httplib::Headers{}, c.body.dump(),
                                "application/json");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(detailOf(result), c.code) << c.name;
  }
}

// The steps depend on each other: register, fail to sign in, fetch the link, open it, then sign in
// with the same credentials that were refused before.
TEST_F(DemoServiceAuth, RegistrationNeedsVerificationBeforeSignIn) {
  // The address is registered in mixed case but looked up and signed in with in lower case, so
  // both spellings must lead to one account. An explicit null referral code must be accepted as
  // well.
  const Json body = {{"email", "New.User@Example.test"}, {"password", "long enough"}, {"platform", "android"},
                     {"referral_code", nullptr}};
  auto registered = client_->Post("/api/v1/auth/register", body.dump(), "application/json");
  ASSERT_EQ(registered->status, 201) << registered->body;
  EXPECT_EQ(jsonOf(registered)["status"], "verification_required");
  EXPECT_FALSE(jsonOf(registered).contains("vizidu_token"));

  // The first registration is still unverified at this point, so even a pending account has to
  // hold its address.
  auto duplicate = client_->Post("/api/v1/auth/register", body.dump(), "application/json");
  EXPECT_EQ(duplicate->status, 409);
  EXPECT_EQ(detailOf(duplicate), "email_already_registered");

  const Json credentials = {{"email", "new.user@example.test"}, {"password", "long enough"}};
  auto early = client_->Post("/api/v1/auth/web/login", webApp(), credentials.dump(), "application/json");
  EXPECT_EQ(early->status, 403);
  EXPECT_EQ(detailOf(early), "email_not_verified");

  // The admin route hands over the verification link directly, so the test needs no mailbox. The @
  // is written as %40 because it stands in a query string.
  auto link = client_->Get("/__admin/verification-link?email=new.user%40example.test",
                           {{"X-Quorix-Admin-Token", service_->adminToken()}});
  ASSERT_EQ(link->status, 200) << link->body;
  const std::string url = jsonOf(link)["link"];
  const std::string prefix = "https://localhost:" + std::to_string(service_->port());
  // The client takes a path, not a full URL, and the next step cuts off exactly this prefix, so
  // the test must end here if the link starts differently.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;

  auto opened = client_->Get(url.substr(prefix.size()));
  // httplib does not follow redirects unless told to, so the 302 itself is visible. Its target has
  // the quorix scheme, which an HTTPS client could not open anyway.
  ASSERT_EQ(opened->status, 302);
  const std::string location = opened->get_header_value("Location");
  // regex_match has to cover the whole string, so an extra parameter after the code fails the
  // check too.
  EXPECT_TRUE(std::regex_match(location, std::regex("quorix://verified\\?status=email_verified&code=[A-Za-z0-9_-]{8,128}")))
      << location;

  auto signedIn = client_->Post("/api/v1/auth/web/login", webApp(), credentials.dump(), "application/json");
  EXPECT_EQ(signedIn->status, 200) << signedIn->body;

  // This code uses the same characters and length range as the pattern above, yet it was never
  // issued and has to be refused.
  auto forged = client_->Get("/api/v1/auth/email/verify?code=AAAAAAAAAAAAAAAA");
  EXPECT_EQ(forged->status, 400);
}

TEST_F(DemoServiceAuth, RegistrationRejectsBadInput) {
  struct Case {
    // The body is raw text and not a Json value, because a Json value could not hold the cut-off
    // document of the first row.
    std::string body;
    int status;
    const char *code;
  };
  // The first body is broken JSON and the second is valid JSON but no object; both count as
  // invalid_json. Each later row spoils a single field and expects the code for that field.
  const Case cases[] = {
      {"{\"email\": ", 400, "invalid_json"},
      {"[1, 2]", 400, "invalid_json"},
      {R"({"email": "no-at-sign", "password": "long enough"})", 422, "invalid_email"},
      {R"({"email": "short@example.test", "password": "short"})", 422, "invalid_password"},
      {R"({"email": "p@example.test", "password": "long enough", "platform": "toaster"})", 422, "invalid_platform"},
  };
  for (const auto &c : cases) {
    auto result = client_->Post("/api/v1/auth/register", c.body, "application/json");
    ASSERT_TRUE(result) << c.body;
    EXPECT_EQ(result->status, c.status) << c.body;
    EXPECT_EQ(detailOf(result), c.code) << c.body;
  }
}

TEST_F(DemoServiceAuth, HostileInputIsRefusedAndTheServiceKeepsRunning) {
  // The body is 2,097,152 opening braces. The expected 413 means it is refused for its size and
  // not answered as invalid JSON.
  auto huge = client_->Post("/api/v1/auth/register", std::string(2 * 1024 * 1024, '{'), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  auto longCode = client_->Get("/api/v1/auth/email/verify?code=" + std::string(8000, 'a'));
  ASSERT_TRUE(longCode);
  EXPECT_EQ(longCode->status, 400);
  // The brackets balance, so this is valid JSON of 1,000 characters, nested 500 levels deep.
  const Json deep = Json::parse(std::string(500, '[') + std::string(500, ']'));
  auto nested = client_->Post("/api/v1/auth/register", deep.dump(), "application/json");
  EXPECT_EQ(detailOf(nested), "invalid_json");
  // A normal answer after all three requests shows that the process is still alive.
  EXPECT_EQ(client_->Get("/api/v1/service-status")->status, 200);
}

TEST_F(DemoServiceAuth, MobileSessionsAreListedRevokedAndScopedToTheAccount) {
  // The lambda returns a value, so it uses EXPECT: a gtest ASSERT contains a plain return and does
  // not compile in a function that returns something.
  const auto mobileSignIn = [&](const std::string &email, const std::string &deviceName) {
    const Json body = {{"email", email},
                       {"password", DemoServiceProcess::kPassword},
                       {"installation_id", "0b9f6d52-3c1e-4a7b-9d2e-5f8a1c3b7e90"},
                       {"device_name", deviceName},
                       {"platform", "android"},
                       {"os_version", "Android 14"},
                       {"app_version", "1.0.0+1"}};
    auto result = client_->Post("/api/v1/mobile/auth/login", body.dump(), "application/json");
    EXPECT_EQ(result->status, 200) << result->body;
    return jsonOf(result);
  };
  const Json first = mobileSignIn("fresh@example.test", "Pixel");
  const Json second = mobileSignIn("fresh@example.test", "Galaxy");
  const Json foreign = mobileSignIn("other@example.test", "Foreign");

  auto listed = client_->Get("/api/v1/mobile/sessions", bearer(second["vizidu_token"]));
  ASSERT_EQ(listed->status, 200);
  const Json items = jsonOf(listed)["items"];
  // Three mobile sessions were opened, but the list must hold only the two of the account that
  // asks.
  ASSERT_EQ(items.size(), 2u);
  std::string firstId;
  for (const auto &item : items) {
    if (item["device_name"] == "Pixel") firstId = item["id"];
    // The list was requested with the Galaxy token, so that entry alone must be marked current.
    // Entries are told apart by device name, so their order does not matter.
    EXPECT_EQ(item["current"], item["device_name"] == "Galaxy");
  }

  const std::string foreignId = jsonOf(client_->Get("/api/v1/mobile/sessions", bearer(foreign["vizidu_token"])))["items"][0]["id"];
  auto crossRevoke = client_->Delete("/api/v1/mobile/sessions/" + foreignId, bearer(second["vizidu_token"]));
  // The answer is 404, the same as for an id that does not exist, so an account learns nothing
  // about the sessions of others.
  EXPECT_EQ(crossRevoke->status, 404);
  EXPECT_EQ(detailOf(crossRevoke), "mobile_session_not_found");

  // Revoking the Pixel session must end both of its tokens: the access token fails on /me and the
  // refresh token fails on refresh.
  EXPECT_EQ(client_->Delete("/api/v1/mobile/sessions/" + firstId, bearer(second["vizidu_token"]))->status, 204);
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(first["vizidu_token"]))->status, 401);
  const Json refreshBody = {{"refresh_token", first["refresh_token"]}, {"installation_id", "x"}};
  EXPECT_EQ(client_->Post("/api/v1/mobile/auth/refresh", refreshBody.dump(), "application/json")->status, 401);

  // The mobile refresh rotates the refresh token.
  const Json secondRefresh = {{"refresh_token", second["refresh_token"]}};
  // This refresh sends no installation_id and still has to succeed.
  auto rotated = client_->Post("/api/v1/mobile/auth/refresh", secondRefresh.dump(), "application/json");
  ASSERT_EQ(rotated->status, 200);
  EXPECT_NE(jsonOf(rotated)["refresh_token"], second["refresh_token"]);

  const WebSession web = signInWeb(*client_, "fresh@example.test", DemoServiceProcess::kPassword);
  // The web token is valid and belongs to the same account, but it is not tied to a mobile
  // session, hence a code of its own.
  EXPECT_EQ(detailOf(client_->Get("/api/v1/mobile/sessions", bearer(web.accessToken))), "mobile_session_not_available");

  // After the rotation the new access token is used here. It must be dead afterwards, while the
  // token of the other account keeps working.
  auto all = client_->Post("/api/v1/mobile/sessions/logout-all", bearer(jsonOf(rotated)["vizidu_token"]), "", "application/json");
  EXPECT_EQ(all->status, 204);
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(jsonOf(rotated)["vizidu_token"]))->status, 401);
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(foreign["vizidu_token"]))->status, 200);
}

// Both processes get the same directory and so share the seed, the CA file and the state file. A
// directory passed in is not removed by DemoServiceProcess, so the test deletes it at the end.
TEST(DemoServiceState, SessionsAndAccountsSurviveARestartWithAStateFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "demo-service-state-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside the string itself, so the directory path may be taken from
  // pattern only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path directory = pattern;
  const std::string stateFile = (directory / "state.json").string();
  std::string cookie;
  {
    DemoServiceProcess service({"--state-file", stateFile}, directory);
    auto client = service.client();
    cookie = signInWeb(*client, "paid@example.test", DemoServiceProcess::kPassword).refreshCookie;
    // stop() waits for the child to end, so the state file is no longer being written when the
    // second process starts. The destructor then calls stop() again, which returns at once.
    EXPECT_EQ(service.stop(), 0);
  }
  EXPECT_EQ(std::filesystem::status(stateFile).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  {
    DemoServiceProcess service({"--state-file", stateFile}, directory);
    auto client = service.client();
    auto refreshed = client->Post("/api/v1/auth/web/refresh", webApp({{"Cookie", cookie}}), "", "application/json");
    EXPECT_EQ(refreshed->status, 200) << refreshed->body;
  }
  std::ifstream in(stateFile);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(DemoServiceProcess::kPassword), std::string::npos) << "passwords are stored only as hashes";
  // Only the part after the equals sign is searched for, because the cookie name would hide a
  // stored token. If the cookie were empty, npos + 1 would wrap to 0 and the empty search text
  // would be found, so the check would fail and not pass unnoticed.
  EXPECT_EQ(text.find(cookie.substr(cookie.find('=') + 1)), std::string::npos) << "tokens are stored only as digests";
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace demo::testing

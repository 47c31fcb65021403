// Fault injection through the admin API and the command line.

#include "demo_service_process.h"
#include "tests/support/build_tree_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace demo::testing {
namespace {

// The fault rules live in the service process, which all tests of the suite share, so a rule stays
// active beyond its test unless it is used up or deleted.
class DemoServiceFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new DemoServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // gtest runs this even when an ASSERT has ended the test early, so a leftover rule cannot change
  // the answers of the next test.
  void TearDown() override { client_->Delete("/__admin/faults", admin()); }

  httplib::Headers admin() const { return {{"X-Quorix-Admin-Token", service_->adminToken()}}; }
  // The result is returned unchecked because tests expect both outcomes: 201 for an accepted rule
  // and 422 for a refused one.
  httplib::Result addFault(const Json &rule) {
    return client_->Post("/__admin/faults", admin(), rule.dump(), "application/json");
  }

  static DemoServiceProcess *service_;
  // Built anew for each test, so a connection broken by a fault is not carried over into the next
  // one.
  std::unique_ptr<httplib::SSLClient> client_ = service_->client();
};

DemoServiceProcess *DemoServiceFaults::service_ = nullptr;

TEST_F(DemoServiceFaults, InjectedAnswersReplaceTheServiceForTheirPath) {
  struct Case {
    Json rule;
    int status;
    std::string contentType;
    // Only the start of the body is compared, up to the length of this text, so an empty string
    // accepts any body.
    std::string bodyStart;
  };
  // Several rows pin defaults: html without a status gives 502, malformed_json gives 200, and a
  // status without a code has no content type. The path ending in * must match /api/v1/tariffs by
  // its beginning. The delay row expects the service's real answer, only later. In the charset row
  // the hex text 7b2222d07d must arrive as five raw bytes: a brace, two quotes, 0xd0 and a closing
  // brace.
  const Case cases[] = {
      {{{"path", "/api/v1/tariffs"}, {"kind", "status"}, {"status", 503}, {"code", "maintenance"}}, 503,
       "application/json", R"({"detail":"maintenance"})"},
      {{{"path", "/api/v1/tariffs"}, {"kind", "status"}, {"status", 500}}, 500, "", ""},
      {{{"path", "/api/v1/tariffs"}, {"kind", "html"}}, 502, "text/html", "<!DOCTYPE html>"},
      {{{"path", "/api/v1/tariffs"}, {"kind", "malformed_json"}}, 200, "application/json", R"({"vizidu_token")"},
      {{{"path", "/api/v1/tariffs"}, {"kind", "invalid_utf8"}, {"status", 400}}, 400, "application/json",
       "{\"detail\": \"\xff"},
      {{{"path", "/api/v1/tariff*"}, {"kind", "empty"}, {"status", 200}}, 200, "", ""},
      {{{"path", "/api/v1/tariffs"}, {"kind", "delay"}, {"delay_ms", 50}}, 200, "application/json; charset=utf-8",
       R"({"items")"},
      {{{"path", "/api/v1/tariffs"}, {"kind", "charset"}, {"charset", "windows-1251"}, {"body_hex", "7b2222d07d"}}, 200,
       "application/json; charset=windows-1251", "{\"\"\xd0}"},
      {{{"path", "/api/v1/tariffs"}, {"kind", "json"}, {"body", {{"tariffs", Json::array()}}}}, 200,
       "application/json", R"({"tariffs":[]})"},
      {{{"path", "/api/v1/tariffs"}, {"kind", "json"}, {"status", 201}, {"body", Json::array()}}, 201,
       "application/json", "[]"},
  };
  for (const auto &c : cases) {
    // The request below means nothing without its rule, so a refused rule ends the test here.
    ASSERT_EQ(addFault(c.rule)->status, 201) << c.rule.dump();
    auto result = client_->Get("/api/v1/tariffs");
    ASSERT_TRUE(result) << c.rule.dump();
    EXPECT_EQ(result->status, c.status) << c.rule.dump();
    EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType) << c.rule.dump();
    EXPECT_EQ(result->body.substr(0, c.bodyStart.size()), c.bodyStart) << c.rule.dump();
    // Other paths are untouched.
    EXPECT_EQ(client_->Get("/api/v1/service-status")->status, 200) << c.rule.dump();
    // These rules have no count and would stay active, so each is removed before the next row adds
    // another for the same path.
    client_->Delete("/__admin/faults", admin());
  }
}

TEST_F(DemoServiceFaults, OmittedFieldLeavesTheRestOfTheRealAnswer) {
  // With a count of 1 the rule covers only the first sign-in, and the second one shows the full
  // answer again.
  ASSERT_EQ(addFault({{"path", "/api/v1/auth/web/login"}, {"kind", "omit_field"}, {"field", "user"}, {"count", 1}})
                ->status,
            201);
  const Json credentials = {{"email", DemoServiceProcess::kPaidEmail}, {"password", DemoServiceProcess::kPassword}};
  auto trimmed = client_->Post("/api/v1/auth/web/login", webApp(), credentials.dump(), "application/json");
  ASSERT_EQ(trimmed->status, 200);
  EXPECT_FALSE(jsonOf(trimmed).contains("user"));
  EXPECT_TRUE(jsonOf(trimmed).contains("vizidu_token"));
  // Removing a field from the body must leave the headers alone, so the refresh cookie still
  // arrives exactly once.
  EXPECT_EQ(trimmed->get_header_value_count("Set-Cookie"), 1u);
  EXPECT_FALSE(trimmed->has_header("X-Demo-Omitted-Field"));
  // Used up: the next answer is whole again.
  auto whole = client_->Post("/api/v1/auth/web/login", webApp(), credentials.dump(), "application/json");
  EXPECT_TRUE(jsonOf(whole).contains("user"));
}

TEST_F(DemoServiceFaults, CountLimitsAFaultAndMethodNarrowsIt) {
  // The method is given in lower case and must still match GET requests.
  ASSERT_EQ(addFault({{"path", "/api/v1/me"}, {"method", "get"}, {"kind", "status"}, {"status", 401},
                      {"code", "invalid_vizidu_token"}, {"count", 2}})->status,
            201);
  // Signing in is a POST to another path, so it uses up none of the two counted answers.
  const std::string token = signInWeb(*client_, DemoServiceProcess::kPaidEmail, DemoServiceProcess::kPassword).accessToken;
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(token))->status, 401);
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(token))->status, 401);
  // The first two requests spend the count of 2, so the third one, with the same token, reaches
  // the real service.
  EXPECT_EQ(client_->Get("/api/v1/me", bearer(token))->status, 200);
  // A rule that is used up must vanish from the list, not merely stop working.
  EXPECT_TRUE(jsonOf(client_->Get("/__admin/faults", admin()))["faults"].empty());
}

TEST_F(DemoServiceFaults, DroppedConnectionIsATransportFailure) {
  ASSERT_EQ(addFault({{"path", "/api/v1/service-status"}, {"kind", "drop"}, {"count", 1}})->status, 201);
  auto dropped = client_->Get("/api/v1/service-status");
  // The client may report no result at all or a body that was cut short; the test accepts both and
  // rejects only the full 4096 bytes.
  EXPECT_FALSE(dropped && dropped->body.size() == 4096) << "the promised body never arrives";
  // The count of 1 is spent, so this request succeeds and shows that the service itself did not go
  // down.
  EXPECT_EQ(client_->Get("/api/v1/service-status")->status, 200);
}

TEST_F(DemoServiceFaults, SetCookieVariantsAndRefusedRefresh) {
  struct Case {
    const char *variant;
    std::vector<std::string> expectedPrefixes;
  };
  // The number of prefixes is also the expected number of Set-Cookie headers, so an empty list
  // means none at all. For "multiple" the order counts, because header i is compared with prefix
  // i. The semicolon in the trailing_equals row demands an empty cookie value.
  const Case cases[] = {
      {"none", {}},
      {"no_equals", {"quorix_refresh"}},
      {"leading_equals", {"="}},
      {"trailing_equals", {"quorix_refresh=;"}},
      {"multiple", {"quorix_refresh=", "quorix_theme=dark"}},
      {"foreign_name", {"quorix_other="}},
  };
  const Json credentials = {{"email", DemoServiceProcess::kPaidEmail}, {"password", DemoServiceProcess::kPassword}};
  for (const auto &c : cases) {
    ASSERT_EQ(addFault({{"path", "/api/v1/auth/web/login"}, {"kind", "set_cookie"}, {"cookie", c.variant}})->status, 201);
    auto result = client_->Post("/api/v1/auth/web/login", webApp(), credentials.dump(), "application/json");
    ASSERT_EQ(result->status, 200) << c.variant;
    // Only the cookie is altered: the sign-in itself must succeed and still return its token.
    EXPECT_TRUE(jsonOf(result).contains("vizidu_token")) << c.variant;
    ASSERT_EQ(result->get_header_value_count("Set-Cookie"), c.expectedPrefixes.size()) << c.variant;
    for (std::size_t i = 0; i < c.expectedPrefixes.size(); ++i) {
      const std::string value = result->get_header_value("Set-Cookie", i);
      EXPECT_EQ(value.rfind(c.expectedPrefixes[i], 0), 0u) << c.variant << ": " << value;
    }
    client_->Delete("/__admin/faults", admin());
  }

  // The sign-in comes before refreshes are refused, so the cookie is known to be good and the 401
  // can only come from the switch.
  const WebSession session = signInWeb(*client_, DemoServiceProcess::kPaidEmail, DemoServiceProcess::kPassword);
  ASSERT_EQ(client_->Post("/__admin/refuse-refresh", admin(), R"({"enabled": true})", "application/json")->status, 204);
  auto refused = client_->Post("/api/v1/auth/web/refresh", webApp({{"Cookie", session.refreshCookie}}), "",
                               "application/json");
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(detailOf(refused), "invalid_refresh_token");
  // TearDown deletes fault rules only, so the test turns this switch off itself.
  ASSERT_EQ(client_->Post("/__admin/refuse-refresh", admin(), R"({"enabled": false})", "application/json")->status, 204);
  // The same cookie must still work, so a refused refresh may neither use it up nor replace it.
  EXPECT_EQ(client_->Post("/api/v1/auth/web/refresh", webApp({{"Cookie", session.refreshCookie}}), "",
                          "application/json")->status,
            200);
}

TEST_F(DemoServiceFaults, AdminApiNeedsItsTokenAndValidRules) {
  // A missing token and a wrong one must both give 403, so the admin routes do not tell the two
  // apart.
  EXPECT_EQ(client_->Post("/__admin/expire-access-tokens", "", "application/json")->status, 403);
  EXPECT_EQ(client_->Post("/__admin/expire-access-tokens", {{"X-Quorix-Admin-Token", "wrong-token-wrong-token"}}, "",
                          "application/json")->status,
            403);
  // Each rule breaks one requirement: a path without its leading slash, an unknown kind, a status
  // out of range, an unknown cookie variant or an unknown key. Others lack the field their kind
  // needs, such as delay without delay_ms or json without a body. The charset ends up in a
  // response header, so one with a line break must be refused. Hex text needs whole pairs of hex
  // digits, which rules out 7b7 and zz.
  const Json invalid[] = {
      {{"path", "api/v1/me"}, {"kind", "status"}},
      {{"path", "/api/v1/me"}, {"kind", "explode"}},
      {{"path", "/api/v1/me"}, {"kind", "status"}, {"status", 9000}},
      {{"path", "/api/v1/me"}, {"kind", "delay"}},
      {{"path", "/api/v1/me"}, {"kind", "set_cookie"}, {"cookie", "crumbs"}},
      {{"path", "/api/v1/me"}, {"kind", "status"}, {"bogus", 1}},
      {{"path", "/api/v1/me"}, {"kind", "charset"}, {"body_hex", "7b7d"}},
      {{"path", "/api/v1/me"}, {"kind", "charset"}, {"charset", "utf-8\r\nX-Other: 1"}},
      {{"path", "/api/v1/me"}, {"kind", "charset"}, {"charset", "latin1"}, {"body_hex", "7b7"}},
      {{"path", "/api/v1/me"}, {"kind", "charset"}, {"charset", "latin1"}, {"body_hex", "zz"}},
      {{"path", "/api/v1/me"}, {"kind", "json"}},
      {{"path", "/api/v1/me"}, {"kind", "omit_field"}},
  };
  for (const auto &rule : invalid) {
    auto result = addFault(rule);
    EXPECT_EQ(result->status, 422) << rule.dump();
    EXPECT_EQ(detailOf(result), "invalid_fault") << rule.dump();
  }
}

TEST(DemoServiceFaultOptions, CommandLineFaultsApplyFromTheStart) {
  // These options take effect at start, so the test runs a process of its own and leaves the
  // suite's shared one alone. The rule has a count of 1: the first tariffs request gets the
  // maintenance code and the second gets 200.
  DemoServiceProcess service({"--fault", "path=/api/v1/tariffs,kind=status,status=503,code=maintenance,count=1",
                              "--refuse-refresh", "--admin-token", "a-fixed-admin-token-for-tests"});
  EXPECT_EQ(service.adminToken(), "a-fixed-admin-token-for-tests");
  auto client = service.client();
  EXPECT_EQ(detailOf(client->Get("/api/v1/tariffs")), "maintenance");
  EXPECT_EQ(client->Get("/api/v1/tariffs")->status, 200);
  // Signing in must still work with --refuse-refresh; only the refresh that follows is turned
  // down.
  const WebSession session = signInWeb(*client, DemoServiceProcess::kPaidEmail, DemoServiceProcess::kPassword);
  EXPECT_EQ(client->Post("/api/v1/auth/web/refresh", webApp({{"Cookie", session.refreshCookie}}), "",
                         "application/json")->status,
            401);
}

TEST(DemoServiceFaultOptions, HelpDocumentsEveryOptionAndBadOptionsFail) {
  const std::string command = quorix::testing::BuildTreePath(DEMO_SERVICE_BINARY) + " --help";
  FILE *pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  // fgets returns at most 511 characters at a time, so a longer line arrives in pieces and is
  // joined again in help.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) help += buffer;
  // pclose waits for the command and returns its wait status, so 0 means that --help ended with
  // exit code 0.
  EXPECT_EQ(::pclose(pipe), 0);
  for (const char *option :
       {"--host", "--port", "--ca-file", "--ca-key-file", "--public-origin", "--node-port-base", "--state-file",
        "--seed-file", "--no-seed", "--hash-password", "--access-token-ttl", "--refresh-token-ttl",
        "--device-activation-delay", "--direct-domains", "--release-file", "--release-version", "--release-build",
        "--release-minimum-build", "--release-channel", "--release-notes", "--fault", "--refuse-refresh",
        "--admin-token", "--ready-file", "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_NE(help.find("never shipped"), std::string::npos);

  // The test never creates this directory, so the file can exist later only if one of the refused
  // starts wrote it.
  const std::filesystem::path caFile = std::filesystem::temp_directory_path() / "demo-service-unused" / "ca.pem";
  // The leading space in each entry separates it from the binary path it is appended to.
  for (const char *bad : {" --port 70000", " --host 0.0.0.0", " --no-such-option", " --fault path=/x,kind=nope"}) {
    // A valid --port 0 follows the bad option, so the first row also demands that 70000 is refused
    // although a good port comes after it.
    const std::string badCommand =
        quorix::testing::BuildTreePath(DEMO_SERVICE_BINARY) + bad + " --port 0 --ca-file " + caFile.string() + " >/dev/null 2>&1";
    EXPECT_NE(std::system(badCommand.c_str()), 0) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(caFile)) << "a refused start writes nothing";
}

}  // namespace
}  // namespace demo::testing

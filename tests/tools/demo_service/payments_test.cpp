// Payments with idempotency keys, the provider page that settles them, and
// the release feed.

#include "demo_service_process.h"

#include "crypto_util.h"

#include <gtest/gtest.h>

#include <fstream>

namespace demo::testing {
namespace {

// Drives running copies of the demo service over HTTPS, checking that payments obey idempotency
// keys and grant access once confirmed, and that the release feed matches an installer file named
// on the command line. Each test starts its own service, so no payment or release carries over to
// the next. The payment tests sign in for an access token and send the idempotency key twice, in a
// header through withKey and in the body through paymentRequest, because the service compares the
// two. Order matters in the first test: the payment is checked as pending before the provider page
// confirms it, and only afterwards as paid.
Json paymentRequest(const std::string &tariff, const std::string &key) {
  return Json{{"tariff_code", tariff},     {"promo_code", nullptr},      {"idempotency_key", key},
              {"return_url", nullptr},     {"offer_accepted", true},     {"privacy_accepted", true},
              {"legal_use_confirmed", true}};
}

// httplib::Headers is a multimap, so emplace adds the key beside the bearer header and replaces
// nothing.
httplib::Headers withKey(const std::string &token, const std::string &key) {
  httplib::Headers headers = bearer(token);
  headers.emplace("Idempotency-Key", key);
  return headers;
}

TEST(DemoServicePayments, SameIdempotencyKeyGivesTheSamePaymentAndTheProviderPageGrantsAccess) {
  DemoServiceProcess service;
  auto client = service.client();
  const std::string token = signInWeb(*client, DemoServiceProcess::kFreshEmail, DemoServiceProcess::kPassword).accessToken;

  auto first = client->Post("/api/v1/payments", withKey(token, "key-1"), paymentRequest("month", "key-1").dump(),
                            "application/json");
  ASSERT_EQ(first->status, 201) << first->body;
  // The same key and body must answer 200, not 201: the stored payment is returned and no second
  // one is created.
  auto repeat = client->Post("/api/v1/payments", withKey(token, "key-1"), paymentRequest("month", "key-1").dump(),
                             "application/json");
  ASSERT_EQ(repeat->status, 200) << repeat->body;
  EXPECT_EQ(jsonOf(repeat)["payment"]["id"], jsonOf(first)["payment"]["id"]);
  auto other = client->Post("/api/v1/payments", withKey(token, "key-2"), paymentRequest("month", "key-2").dump(),
                            "application/json");
  EXPECT_NE(jsonOf(other)["payment"]["id"], jsonOf(first)["payment"]["id"]);
  // Only the tariff differs from the first request. A key stays tied to the body it was first used
  // with, so this is a conflict and not a replay.
  auto reused = client->Post("/api/v1/payments", withKey(token, "key-1"), paymentRequest("year", "key-1").dump(),
                             "application/json");
  EXPECT_EQ(reused->status, 409);
  EXPECT_EQ(detailOf(reused), "idempotency_key_reused");

  const Json payment = jsonOf(first)["payment"];
  EXPECT_EQ(payment["status"], "pending");
  EXPECT_EQ(payment["amount_minor"], 29900);
  const std::string url = jsonOf(first)["provider"]["payment_url"];
  const std::string origin = "https://localhost:" + std::to_string(service.port());
  // rfind with position 0 can match only at the start, which makes it a prefix test. It has to be
  // an ASSERT because the code below cuts origin.size() characters off the URL.
  ASSERT_EQ(url.rfind(origin + "/pay/", 0), 0u) << url;

  // Both checkout links of the same payment lead to the provider page.
  const std::string page = url.substr(origin.size());
  EXPECT_EQ(client->Get(page)->status, 200);
  const std::string repeatPage = std::string(jsonOf(repeat)["provider"]["payment_url"]).substr(origin.size());
  EXPECT_EQ(client->Get(repeatPage)->status, 200);
  // The payment id is real, so the wrong token alone causes the 404.
  EXPECT_EQ(client->Get("/pay/" + std::string(payment["id"]) + "?token=guess")->status, 404);

  // The 6 is the length of "token=". Everything after it is taken, so this relies on the token
  // being the last query parameter.
  const std::string providerToken = page.substr(page.find("token=") + 6);
  // No bearer header is sent: the provider page works from the token in the form body, not from
  // the buyer's session.
  auto paid = client->Post("/pay/" + std::string(payment["id"]) + "/confirm", "token=" + providerToken,
                           "application/x-www-form-urlencoded");
  ASSERT_EQ(paid->status, 200);

  const Json lookup = jsonOf(client->Get("/api/v1/payments/" + std::string(payment["id"]), bearer(token)));
  EXPECT_EQ(lookup["payment"]["status"], "paid");
  const Json overview = jsonOf(client->Get("/api/v1/me/vpn-devices", bearer(token)));
  EXPECT_EQ(overview["has_paid_vizidu"], true);
  EXPECT_EQ(overview["paid_vizidu"]["device_limit"], 3);
  EXPECT_EQ(overview["paid_vizidu"]["tariff_name"], "Месяц");

  const Json list = jsonOf(client->Get("/api/v1/payments?limit=20", bearer(token)));
  // Four creation requests were sent, but the replay and the 409 add nothing, which leaves the
  // payments for key-1 and key-2.
  ASSERT_EQ(list["items"].size(), 2u);
  EXPECT_EQ(list["items"][0]["id"], jsonOf(other)["payment"]["id"]) << "newest first";

  // Another account sees none of it.
  const std::string stranger = signInWeb(*client, DemoServiceProcess::kOtherEmail, DemoServiceProcess::kPassword).accessToken;
  // The stranger is signed in and names an existing payment, so ownership alone decides, and the
  // answer does not reveal that the payment exists.
  EXPECT_EQ(detailOf(client->Get("/api/v1/payments/" + std::string(payment["id"]), bearer(stranger))),
            "payment_not_found");
  EXPECT_TRUE(jsonOf(client->Get("/api/v1/payments", bearer(stranger)))["items"].empty());
}

TEST(DemoServicePayments, PaymentCreationValidatesItsInput) {
  DemoServiceProcess service;
  auto client = service.client();
  const std::string token = signInWeb(*client, DemoServiceProcess::kFreshEmail, DemoServiceProcess::kPassword).accessToken;
  Json noConsent = paymentRequest("month", "k");
  noConsent["privacy_accepted"] = false;
  struct Case {
    const char *name;
    httplib::Headers headers;
    std::string body;
    int status;
    const char *code;
  };
  // Four rows share the key "k" with different bodies, yet each expects its own code, so an
  // earlier refusal must not show up as a key conflict. In the first row the key is absent from
  // the header and empty in the body.
  const Case cases[] = {
      {"no key", bearer(token), paymentRequest("month", "").dump(), 422, "invalid_idempotency_key"},
      {"key mismatch", withKey(token, "a"), paymentRequest("month", "b").dump(), 422, "idempotency_key_mismatch"},
      {"consent missing", withKey(token, "k"), noConsent.dump(), 422, "consents_required"},
      {"unknown tariff", withKey(token, "k"), paymentRequest("forever", "k").dump(), 404, "tariff_not_found"},
      {"trial tariff", withKey(token, "k"), paymentRequest("trial", "k").dump(), 422, "tariff_not_purchasable"},
      {"malformed body", withKey(token, "k"), "{", 400, "invalid_json"},
  };
  for (const auto &c : cases) {
    auto result = client->Post("/api/v1/payments", c.headers, c.body, "application/json");
    // A result is empty when no answer arrived, so this must stop the test before the status is
    // read through it.
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(detailOf(result), c.code) << c.name;
  }
  // A limit of 0 is refused as an error; it does not mean an empty page.
  EXPECT_EQ(detailOf(client->Get("/api/v1/payments?limit=0", bearer(token))), "invalid_limit");
}

TEST(DemoServiceRelease, ManifestDescribesTheServedInstaller) {
  std::string pattern = (std::filesystem::temp_directory_path() / "demo-service-release-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // the path below may be built only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path directory = pattern;
  const std::string installer = "MZ demo installer bytes";
  // The stream is a temporary that closes at the end of the statement, so the installer is
  // completely written before the service starts.
  std::ofstream(directory / "QuorixUpdate.exe", std::ios::binary) << installer;
  {
    // Scoped to the block, so this service object is gone before its directory is removed at the
    // end of the test.
    DemoServiceProcess service({"--release-file", (directory / "QuorixUpdate.exe").string(), "--release-version",
                                "1.2.0", "--release-build", "7"},
                               directory);
    auto client = service.client();
    const Json manifest = jsonOf(client->Get("/api/v1/releases/windows/latest"));
    EXPECT_EQ(manifest["platform"], "windows");
    EXPECT_EQ(manifest["version_name"], "1.2.0");
    EXPECT_EQ(manifest["version_code"], 7);
    EXPECT_EQ(manifest["size"], installer.size());
    EXPECT_EQ(manifest["sha256"], sha256Hex(installer));
    const std::string url = manifest["download_url"];
    // Scheme and host are cut off because the client is already connected to this service and
    // needs just the path.
    auto download = client->Get(url.substr(url.find("/downloads/")));
    ASSERT_EQ(download->status, 200);
    EXPECT_EQ(download->body, installer);
  }
  // Started without release options, so the feed has nothing to offer while the legal pages and
  // the verification page still answer.
  DemoServiceProcess unpublished;
  auto client = unpublished.client();
  auto missing = client->Get("/api/v1/releases/windows/latest");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(detailOf(missing), "release_not_published");
  EXPECT_EQ(client->Get("/offer")->status, 200);
  EXPECT_EQ(client->Get("/privacy")->status, 200);
  EXPECT_EQ(client->Get("/legal")->status, 200);
  auto verifiedPage = client->Get("/app/android/verified?status=email_verified&code=abcdefgh12");
  ASSERT_EQ(verifiedPage->status, 200);
  // Inside the page the link's ampersand is written as &amp;, so the search text must hold the
  // escaped form to match.
  EXPECT_NE(verifiedPage->body.find("quorix://verified?status=email_verified&amp;code=abcdefgh12"), std::string::npos);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace demo::testing

// The release feed: publishing through the admin API, what the manifest says
// about the bytes served, the signing key file, deliberately broken releases
// and the request log.

#include "demo_service_process.h"

#include "crypto_util.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace demo::testing {
namespace {

// Publishes releases through the admin API or start options and checks that the manifest agrees
// with the bytes the service hands out. The DemoServiceReleases fixture shares one service process
// between its tests, and its TearDown withdraws the releases and clears faults and the request
// log, so the order of tests does not matter. The usual path is to publish, read the manifest,
// download the artefact, compare size and digest, and verify the signature with the public key the
// service writes into its directory. Tests that depend on start options run a service of their
// own.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Strict standard Base64 (with padding); nullopt for anything else.
std::optional<std::string> base64Decode(const std::string &text) {
  // Whole groups of four, then at most one padded group. Empty text matches too and decodes to an
  // empty string, so callers must test for that themselves. The check comes first because
  // EVP_DecodeBlock tolerates surrounding whitespace.
  static const std::regex kShape("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");
  if (!std::regex_match(text, kShape)) return std::nullopt;
  // Four characters give three bytes, plus one spare: 88 characters need 66 bytes, so 67 are
  // reserved.
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                      reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t length = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts each padding character as a decoded zero byte. An 88-character
  // signature ending in "==" reports 66 bytes, and removing two leaves the 64 real ones.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --length;
  out.resize(length);
  return out;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Gives a null Key when the file is missing or holds no PEM public key, since readFile then yields
// text that does not parse. Callers assert on the key before using it.
Key loadPublicKey(const std::filesystem::path &file) {
  const std::string pem = readFile(file);
  // The BIO reads straight from pem without copying, so pem must outlive it; declaring pem first
  // ensures that, as locals are destroyed in reverse order.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

// What a client does with the manifest's signature: decode it and check it
// over the release it names: "quorix-release-v1", the platform, the version
// name and code, the lowest code that may stay installed (from
// minimum_version_code, else the code itself when required) and the digest,
// one per line.
bool signatureVerifies(EVP_PKEY *key, const Json &manifest) {
  const auto signature = base64Decode(manifest.value("signature", ""));
  const std::string digest = manifest.value("sha256", "");
  // Missing fields were read as empty strings, so an absent or empty signature fails here, as does
  // a digest that is not 64 characters long.
  if (!signature || signature->empty() || digest.size() != 64) return false;
  const long long code = manifest.value("version_code", 0LL);
  // A minimum that is present wins, even when it is 0. With code 140, a minimum of 120 gives 120,
  // required without a minimum gives 140, and neither gives 0.
  const long long minimum = manifest.contains("minimum_version_code") ? manifest["minimum_version_code"].get<long long>()
                            : manifest.value("required", false)        ? code
                                                                       : 0;
  // For linux 1.4.0 with build 140 and no minimum, the lines are quorix-release-v1, linux, 1.4.0,
  // 140, 0 and the digest. No newline follows the digest; one extra byte would make every
  // signature fail.
  const std::string message = "quorix-release-v1\n" + manifest.value("platform", "") + "\n" +
                              manifest.value("version_name", "") + "\n" + std::to_string(code) + "\n" +
                              std::to_string(minimum) + "\n" + digest;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest type is null because Ed25519 hashes internally, and it needs the one-shot
  // EVP_DigestVerify instead of update calls. Only 1 means success: a bad signature or an error
  // gives another value, so comparing with 1 covers both.
  return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
}

// Keys come out in the order the object stores them, and the caller compares the vectors element
// by element. That pins the manifest's field order as well as which fields it has.
std::vector<std::string> keysOf(const Json &object) {
  std::vector<std::string> keys;
  for (const auto &item : object.items()) keys.push_back(item.key());
  return keys;
}

// GoogleTest builds a new fixture object for each test, so the process sits behind a static
// pointer that outlives them while each test gets its own client.
class DemoServiceReleases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new DemoServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // Runs even after a failed ASSERT, so a broken test cannot pass its state on. The answers are
  // ignored because a test may have published nothing for a platform.
  void TearDown() override {
    client_->Delete("/__admin/release?platform=windows", admin());
    client_->Delete("/__admin/release?platform=linux", admin());
    client_->Delete("/__admin/faults", admin());
    client_->Delete("/__admin/requests", admin());
  }

  static httplib::Headers admin() { return {{"X-Quorix-Admin-Token", service_->adminToken()}}; }
  // Returns the raw answer so that tests of refusals can look at the status and code; publishOk is
  // for releases that must be accepted.
  httplib::Result publish(const Json &body) {
    return client_->Post("/__admin/release", admin(), body.dump(), "application/json");
  }
  Json publishOk(const Json &body) {
    auto result = publish(body);
    // An ASSERT cannot be used in a function that returns a value. The conditional in the message
    // keeps a missing answer from being dereferenced.
    EXPECT_TRUE(result && result->status == 201) << body.dump() << " -> " << (result ? result->body : "no answer");
    return jsonOf(result);
  }
  std::string origin() const { return "https://localhost:" + std::to_string(service_->port()); }
  // The bytes behind the manifest's download_url, which points at this service.
  httplib::Result download(const Json &manifest) {
    const std::string url = manifest.value("download_url", "");
    // Only the path is requested, so the download goes to this service whatever host the URL
    // names.
    return client_->Get(url.substr(url.find("/downloads/")));
  }
  std::size_t requestCount(const std::string &path) {
    // The fallback 999 equals no count expected here, so an answer without a count fails the
    // comparison. The path is put into the query unescaped and must hold only characters that are
    // valid there.
    return jsonOf(client_->Get(("/__admin/requests?path=" + path).c_str(), admin())).value("count", 999);
  }

  static DemoServiceProcess *service_;
  // Evaluated for each fixture object, which is after SetUpTestSuite has set service_.
  std::unique_ptr<httplib::SSLClient> client_ = service_->client();
};

DemoServiceProcess *DemoServiceReleases::service_ = nullptr;

TEST_F(DemoServiceReleases, NothingPublishedAnswers404WithItsBody) {
  // Publishing and withdrawing linux first makes the 404 below cover a withdrawn release too, not
  // just platforms without one.
  ASSERT_EQ(publish({{"platform", "linux"}, {"version", "1.4.0"}, {"build", 140}})->status, 201);
  ASSERT_EQ(client_->Delete("/__admin/release?platform=linux", admin())->status, 204);
  for (const char *path : {"/api/v1/releases/windows/latest", "/api/v1/releases/linux/latest",
                           "/api/v1/releases/android/latest", "/downloads/QuorixUpdate.exe",
                           "/downloads/quorix-vezuzi-vizidu_1.4.0_amd64.deb"}) {
    auto result = client_->Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
    // Compared as raw text, so even a space added to the JSON would fail.
    EXPECT_EQ(result->body, R"({"detail":"release_not_published"})") << path;
    EXPECT_EQ(result->get_header_value("Content-Type").rfind("application/json", 0), 0u) << path;
  }
}

TEST_F(DemoServiceReleases, ManifestDescribesTheServedBytesAndIsSignedWithTheKeyFile) {
  const std::filesystem::path keyFile = service_->directory() / "release-signing-key.pem";
  // The service announces the key file's path when it is ready, and that must be the file actually
  // read below.
  EXPECT_EQ(service_->ready().value("release_key_file", ""), keyFile.string());
  const std::string pem = readFile(keyFile);
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
  const Key key = loadPublicKey(keyFile);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_ED25519);
  // The signing key's private half is nowhere on disk; the CA's key is.
  for (const auto &entry : std::filesystem::directory_iterator(service_->directory())) {
    if (entry.path().filename() == "ca-key.pem") continue;
    // Searching for the bare words also catches PEM labels with a prefix, such as "RSA PRIVATE
    // KEY".
    EXPECT_EQ(readFile(entry.path()).find("PRIVATE KEY"), std::string::npos) << entry.path();
  }

  struct Case {
    Json request;
    std::string fileName;
    std::vector<std::string> keys;
    std::size_t size;
  };
  const std::vector<std::string> allKeys = {
      "platform", "channel",  "version_name", "version_code", "minimum_version_code", "required", "release_notes",
      "download_url", "size", "sha256", "publisher", "signature", "published_at"};
  // Optional fields are left out of the manifest when the request omits them, instead of appearing
  // as null. std::erase keeps the order of the rest.
  std::vector<std::string> withoutOptional = allKeys;
  std::erase(withoutOptional, "minimum_version_code");
  std::erase(withoutOptional, "required");
  // The first row relies on defaults, including an artefact of 4096 bytes. The second sends a
  // minimum of 0 and required as false, which must still appear: a given value is not the same as
  // an omitted one. The third takes the smallest artefact here, one byte, and a minimum equal to
  // its own build.
  const Case cases[] = {
      {{{"platform", "linux"}, {"version", "1.4.0"}, {"build", 140}},
       "quorix-vezuzi-vizidu_1.4.0_amd64.deb", withoutOptional, 4096},
      {{{"platform", "windows"}, {"version", "2.0.1.7"}, {"build", 2017}, {"channel", "internal"},
        {"minimum_build", 0}, {"required", false}, {"release_notes", "Исправления\nи улучшения"},
        {"artifact_size", 100003}},
       "QuorixUpdate.exe", allKeys, 100003},
      {{{"platform", "linux"}, {"version", "1.5"}, {"build", 150}, {"channel", "store"}, {"minimum_build", 150},
        {"required", true}, {"artifact_size", 1}},
       "quorix-vezuzi-vizidu_1.5_amd64.deb", allKeys, 1},
  };
  for (const auto &c : cases) {
    const Json &request = c.request;
    const Json published = publishOk(request);
    const std::string platform = request["platform"];
    const Json manifest = jsonOf(client_->Get(("/api/v1/releases/" + platform + "/latest").c_str()));
    // The answer to publishing is the manifest itself, identical to what the public feed returns.
    EXPECT_EQ(published, manifest) << request.dump();
    EXPECT_EQ(keysOf(manifest), c.keys) << request.dump();
    EXPECT_EQ(manifest["platform"], platform);
    EXPECT_EQ(manifest["channel"], request.value("channel", "public"));
    EXPECT_EQ(manifest["version_name"], request["version"]);
    EXPECT_EQ(manifest["version_code"], request["build"]);
    // When the field is omitted both sides fall back to null and match. A manifest that showed 0
    // instead would differ from null and fail.
    EXPECT_EQ(manifest.value("minimum_version_code", Json()), request.value("minimum_build", Json()));
    EXPECT_EQ(manifest.value("required", Json()), request.value("required", Json()));
    EXPECT_EQ(manifest["release_notes"], request.value("release_notes", ""));
    EXPECT_EQ(manifest["download_url"], origin() + "/downloads/" + c.fileName);
    EXPECT_EQ(manifest["publisher"], "Quorix");
    EXPECT_TRUE(std::regex_match(manifest.value("published_at", ""),
                                 std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")))
        << manifest["published_at"];

    auto bytes = download(manifest);
    ASSERT_TRUE(bytes) << request.dump();
    ASSERT_EQ(bytes->status, 200) << request.dump();
    EXPECT_EQ(bytes->body.size(), c.size);
    EXPECT_EQ(manifest["size"], bytes->body.size());
    EXPECT_EQ(manifest["sha256"], sha256Hex(bytes->body));
    EXPECT_TRUE(signatureVerifies(key.get(), manifest)) << manifest.dump();

    // The same release again gives the same bytes.
    EXPECT_EQ(publishOk(request)["sha256"], manifest["sha256"]);
  }
  // Both platforms are served side by side.
  EXPECT_EQ(jsonOf(client_->Get("/api/v1/releases/windows/latest"))["version_code"], 2017);
  EXPECT_EQ(jsonOf(client_->Get("/api/v1/releases/linux/latest"))["version_code"], 150);
  // A replaced release's file is gone.
  EXPECT_EQ(client_->Get("/downloads/quorix-vezuzi-vizidu_1.4.0_amd64.deb")->status, 404);
}

TEST_F(DemoServiceReleases, EachTamperBreaksExactlyItsCheck) {
  const Key key = loadPublicKey(service_->directory() / "release-signing-key.pem");
  ASSERT_TRUE(key);
  const Json base = {{"platform", "linux"}, {"version", "1.4.0"}, {"build", 140}, {"artifact_size", 5000}};
  const Json genuine = publishOk(base);
  // Kept before the loop, because each later publish replaces this linux release.
  const std::string genuineBytes = download(genuine)->body;

  // The four flags are the expected outcomes of the checks a client can make: size, digest,
  // signature and publisher.
  struct Case {
    const char *tamper;
    bool sizeMatches;
    bool digestMatches;
    bool signatureVerifies;
    bool publisherMatches;
  };
  // Size and publisher are not part of the signed text, so changing them leaves the signature
  // valid. In the "digest" row the signature must cover the false digest, since signatureVerifies
  // builds its message from the manifest. The last two rows match the genuine manifest in the
  // fields compared below, so only the signature gives them away.
  const Case cases[] = {
      {"none", true, true, true, true},       {"size", false, true, true, true},
      {"digest", true, false, true, true},    {"signature", true, true, false, true},
      {"unsigned", true, true, false, true},  {"publisher", true, true, true, false},
      {"replayed", true, true, false, true},  {"other_platform", true, true, false, true},
  };
  for (const auto &c : cases) {
    Json request = base;
    request["tamper"] = c.tamper;
    const Json manifest = publishOk(request);
    auto bytes = download(manifest);
    ASSERT_EQ(bytes->status, 200) << c.tamper;
    // Only the manifest lies; the artefact is the genuine one.
    EXPECT_EQ(bytes->body, genuineBytes) << c.tamper;
    // The comparison's result is itself compared with the flag, so a tamper that breaks an extra
    // check fails just like one that breaks nothing.
    EXPECT_EQ(manifest["size"] == bytes->body.size(), c.sizeMatches) << c.tamper;
    EXPECT_EQ(manifest["sha256"] == sha256Hex(bytes->body), c.digestMatches) << c.tamper;
    EXPECT_EQ(signatureVerifies(key.get(), manifest), c.signatureVerifies) << c.tamper;
    EXPECT_EQ(manifest["publisher"] == "Quorix", c.publisherMatches) << c.tamper;
    // Everything else is as in the genuine release.
    for (const char *field : {"platform", "channel", "version_name", "version_code", "download_url"}) {
      EXPECT_EQ(manifest[field], genuine[field]) << c.tamper << " " << field;
    }
  }
  const auto tampered = [this, &base](const char *tamper) {
    Json request = base;
    request["tamper"] = tamper;
    return publishOk(request);
  };
  EXPECT_EQ(tampered("unsigned")["signature"], "");
  // An Ed25519 signature has 64 bytes. If decoding fails, value_or gives an empty string and the
  // size check reports 0.
  EXPECT_EQ(base64Decode(tampered("signature")["signature"]).value_or("").size(), 64u)
      << "a well-formed signature of another key";
  const Json wrongDigest = tampered("digest");
  // The false digest still looks like a SHA-256 in lowercase hex, so a client has to compare it
  // with the bytes to notice.
  EXPECT_TRUE(std::regex_match(wrongDigest.value("sha256", ""), std::regex("^[0-9a-f]{64}$")));
}

TEST_F(DemoServiceReleases, DownloadHostReplacesOnlyTheHost) {
  const std::string port = std::to_string(service_->port());
  // The service's port stays in the URL for a name, an IPv4 address and a bracketed IPv6 address
  // alike.
  const std::pair<const char *, std::string> cases[] = {
      {"downloads.example.net", "https://downloads.example.net:" + port + "/downloads/QuorixUpdate.exe"},
      {"127.0.0.1", "https://127.0.0.1:" + port + "/downloads/QuorixUpdate.exe"},
      {"[::1]", "https://[::1]:" + port + "/downloads/QuorixUpdate.exe"},
  };
  for (const auto &[host, url] : cases) {
    const Json manifest =
        publishOk({{"platform", "windows"}, {"version", "1.4.0"}, {"build", 140}, {"download_host", host}});
    EXPECT_EQ(manifest["download_url"], url);
    // The artefact is still served here under its usual path.
    EXPECT_EQ(client_->Get("/downloads/QuorixUpdate.exe")->status, 200) << host;
  }

  // Origins with a bracketed address, or without a port.
  for (const auto &[publicOrigin, expected] :
       {std::pair<std::string, std::string>{"https://updates.test", "https://downloads.example.net/downloads/"},
        {"https://[::1]:8443/", "https://downloads.example.net:8443/downloads/"}}) {
    DemoServiceProcess other({"--public-origin", publicOrigin});
    auto client = other.client();
    // The fixture's publish would reach the shared service with that service's token, so the
    // request is built here.
    auto result = client->Post("/__admin/release", {{"X-Quorix-Admin-Token", other.adminToken()}},
                               Json{{"platform", "linux"}, {"version", "1.4.0"}, {"build", 140},
                                    {"download_host", "downloads.example.net"}}
                                   .dump(),
                               "application/json");
    ASSERT_EQ(result->status, 201) << publicOrigin;
    EXPECT_EQ(jsonOf(result)["download_url"], expected + "quorix-vezuzi-vizidu_1.4.0_amd64.deb") << publicOrigin;
  }
}

TEST_F(DemoServiceReleases, AdminApiRefusesBadReleases) {
  // The body is valid, so the missing admin header alone explains the 403.
  EXPECT_EQ(client_->Post("/__admin/release", R"({"platform":"linux","version":"1.4.0","build":140})",
                          "application/json")->status,
            403);
  const Json valid = {{"platform", "linux"}, {"version", "1.4.0"}, {"build", 140}};
  // update overwrites the named fields or adds new ones, so each case differs from an acceptable
  // release in one field only.
  const auto with = [&valid](const Json &changes) {
    Json body = valid;
    body.update(changes);
    return body;
  };
  // update cannot remove a field, so the case without a build needs its own copy.
  Json withoutBuild = valid;
  withoutBuild.erase("build");
  // Versions of one part or five are refused, while other tests publish two, three and four. The
  // huge build is the largest unsigned 64-bit value, which would turn into -1 if read as signed. A
  // minimum of 141 lies above build 140, and the large artefact is one byte over 64 MiB. The
  // misspelt "tampr" must be reported, or a test could believe it had tampered with a release.
  const std::pair<Json, const char *> cases[] = {
      {with({{"platform", "android"}}), "invalid_platform"},
      {with({{"platform", nullptr}}), "invalid_platform"},
      {with({{"version", "1"}}), "invalid_version"},
      {with({{"version", "1.4.0-beta"}}), "invalid_version"},
      {with({{"version", "1.2.3.4.5"}}), "invalid_version"},
      {withoutBuild, "invalid_build"},
      {with({{"build", 0}}), "invalid_build"},
      {with({{"build", 1.5}}), "invalid_build"},
      {with({{"build", "140"}}), "invalid_build"},
      {with({{"build", 18446744073709551615ull}}), "invalid_build"},
      {with({{"channel", "beta"}}), "invalid_channel"},
      {with({{"channel", ""}}), "invalid_channel"},
      {with({{"minimum_build", 141}}), "invalid_minimum_build"},
      {with({{"minimum_build", -1}}), "invalid_minimum_build"},
      {with({{"required", "yes"}}), "invalid_required"},
      {with({{"release_notes", 5}}), "invalid_release_notes"},
      {with({{"artifact_size", -1}}), "invalid_artifact_size"},
      {with({{"artifact_size", 64 * 1024 * 1024 + 1}}), "invalid_artifact_size"},
      {with({{"tamper", "everything"}}), "invalid_tamper"},
      {with({{"download_host", "evil.test/path"}}), "invalid_download_host"},
      {with({{"download_host", "user@evil.test"}}), "invalid_download_host"},
      {with({{"download_host", "evil.test:444"}}), "invalid_download_host"},
      {with({{"download_host", ""}}), "invalid_download_host"},
      {with({{"tampr", "size"}}), "unknown_release_field"},
  };
  for (const auto &[body, code] : cases) {
    auto result = publish(body);
    ASSERT_TRUE(result) << body.dump();
    EXPECT_EQ(result->status, 422) << body.dump();
    EXPECT_EQ(detailOf(result), code) << body.dump();
  }
  // An array is well-formed JSON, but the body has to be an object, so it gets the same code as a
  // syntax error.
  EXPECT_EQ(detailOf(client_->Post("/__admin/release", admin(), "[1]", "application/json")), "invalid_json");
  EXPECT_EQ(client_->Get("/api/v1/releases/linux/latest")->status, 404) << "nothing refused was published";
  EXPECT_EQ(detailOf(client_->Delete("/__admin/release?platform=macos", admin())), "invalid_platform");
  // A missing platform is refused like an unknown one; it does not mean all platforms.
  EXPECT_EQ(detailOf(client_->Delete("/__admin/release", admin())), "invalid_platform");
}

TEST_F(DemoServiceReleases, RequestLogCountsEveryRequestByPathButNotTheAdminApi) {
  const Json manifest = publishOk({{"platform", "linux"}, {"version", "1.4.0"}, {"build", 140}});
  // A count of 1 makes the fault apply to a single request: the first GET below gets 503 and the
  // next reaches the feed.
  ASSERT_EQ(client_->Post("/__admin/faults", admin(),
                          Json{{"path", "/api/v1/releases/linux/latest"}, {"kind", "status"}, {"status", 503},
                               {"count", 1}}.dump(),
                          "application/json")->status,
            201);
  // Clearing comes after the setup, so the counts below start from zero.
  ASSERT_EQ(client_->Delete("/__admin/requests", admin())->status, 204);
  EXPECT_EQ(requestCount("/api/v1/releases/linux/latest"), 0u);

  EXPECT_EQ(client_->Get("/api/v1/releases/linux/latest")->status, 503);  // answered by the fault
  // The query is not part of the logged path, so this adds to the same count as the request before
  // it.
  EXPECT_EQ(client_->Get("/api/v1/releases/linux/latest?probe=1")->status, 200);
  // The status is left open; what matters is that an answer arrives and that a method other than
  // GET is counted.
  EXPECT_TRUE(client_->Post("/api/v1/releases/linux/latest", "{}", "application/json"));
  EXPECT_EQ(client_->Get("/api/v1/releases/windows/latest")->status, 404);
  EXPECT_EQ(download(manifest)->status, 200);
  EXPECT_EQ(client_->Get("/no/such/page")->status, 404);

  // The 3 is the GET answered by the fault, the GET with a query and the POST. The 0 for
  // /api/v1/releases/linux shows that paths match whole, not by prefix.
  const std::pair<const char *, std::size_t> expected[] = {
      {"/api/v1/releases/linux/latest", 3},
      {"/api/v1/releases/windows/latest", 1},
      {"/downloads/quorix-vezuzi-vizidu_1.4.0_amd64.deb", 1},
      {"/no/such/page", 1},
      {"/api/v1/releases/linux", 0},
      {"/__admin/requests", 0},
      {"/__admin/faults", 0},
  };
  // Each requestCount is itself an admin request; if those were logged, asking would change the
  // numbers.
  for (const auto &[path, count] : expected) EXPECT_EQ(requestCount(path), count) << path;
  // Without a path the log gives the total, 3 + 1 + 1 + 1 = 6, and the answer must hold no other
  // field.
  EXPECT_EQ(jsonOf(client_->Get("/__admin/requests", admin())), Json({{"count", 6}}));
  EXPECT_EQ(client_->Get("/__admin/requests")->status, 403);

  ASSERT_EQ(client_->Delete("/__admin/requests", admin())->status, 204);
  EXPECT_EQ(requestCount("/api/v1/releases/linux/latest"), 0u);
  EXPECT_EQ(jsonOf(client_->Get("/__admin/requests", admin())), Json({{"count", 0}}));
}

TEST(DemoServiceReleaseOptions, ReleaseFileIsPublishedSignedForWindowsBesideAdminPublishedLinux) {
  std::string pattern = (std::filesystem::temp_directory_path() / "demo-service-release-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path directory = pattern;
  const std::string installer = "MZ another demo installer";
  std::ofstream(directory / "QuorixUpdate.exe", std::ios::binary) << installer;
  {
    // The minimum of 120 lies below build 130, so it differs from both the build and the default 0
    // in the signed text.
    DemoServiceProcess service({"--release-file", (directory / "QuorixUpdate.exe").string(), "--release-version",
                                "1.3.0", "--release-build", "130", "--release-minimum-build", "120",
                                "--release-channel", "public", "--release-notes", "Заметки"},
                               directory);
    const Key key = loadPublicKey(directory / "release-signing-key.pem");
    ASSERT_TRUE(key);
    auto client = service.client();
    const Json manifest = jsonOf(client->Get("/api/v1/releases/windows/latest"));
    EXPECT_EQ(manifest["channel"], "public");
    EXPECT_EQ(manifest["minimum_version_code"], 120);
    // No option asked for a required update, so the field is absent, not false.
    EXPECT_FALSE(manifest.contains("required"));
    EXPECT_EQ(manifest["release_notes"], "Заметки");
    EXPECT_EQ(manifest["size"], installer.size());
    EXPECT_TRUE(signatureVerifies(key.get(), manifest));
    EXPECT_EQ(client->Get("/api/v1/releases/linux/latest")->status, 404);

    auto linuxRelease = client->Post("/__admin/release", {{"X-Quorix-Admin-Token", service.adminToken()}},
                              R"({"platform":"linux","version":"1.3.0","build":130})", "application/json");
    ASSERT_EQ(linuxRelease->status, 201);
    // Compares the whole manifest, signature and publication time included, so publishing for
    // linux must not cause the windows release to be rebuilt.
    EXPECT_EQ(jsonOf(client->Get("/api/v1/releases/windows/latest")), manifest);
    EXPECT_EQ(client->Get("/downloads/QuorixUpdate.exe")->body, installer);
    EXPECT_EQ(client->Get("/downloads/quorix-vezuzi-vizidu_1.3.0_amd64.deb")->status, 200);
  }
  // Read between the two blocks, while the first service's key is still in the file; the second
  // start overwrites it.
  const std::string firstKey = readFile(directory / "release-signing-key.pem");
  {
    // The same directory and installer are used again, so a key left by the first run is there to
    // be replaced.
    DemoServiceProcess service({"--release-file", (directory / "QuorixUpdate.exe").string(), "--release-version",
                                "1.3.0", "--release-build", "130"},
                               directory);
    const Json manifest = jsonOf(service.client()->Get("/api/v1/releases/windows/latest"));
    // Without --release-minimum-build the manifest has no minimum at all.
    EXPECT_FALSE(manifest.contains("minimum_version_code"));
    // Start options default to the internal channel, whereas a release published through the admin
    // API without a channel is public.
    EXPECT_EQ(manifest["channel"], "internal");
    // Every start makes a new key and replaces the file.
    EXPECT_NE(readFile(directory / "release-signing-key.pem"), firstKey);
    // Loaded again because the first key cannot verify what this process signed. The manifest has
    // neither a minimum nor required, so the signed minimum is 0.
    const Key key = loadPublicKey(directory / "release-signing-key.pem");
    ASSERT_TRUE(key);
    EXPECT_TRUE(signatureVerifies(key.get(), manifest));
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace demo::testing

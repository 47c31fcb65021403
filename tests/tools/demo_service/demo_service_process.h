#pragma once

#include "tests/support/secret_notes.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace demo::testing {

using Json = nlohmann::ordered_json;

// The demo service started as a child process on a free port in a private
// temporary directory, stopped with SIGTERM when the object goes away.
class DemoServiceProcess {
 public:
  // Test accounts of the generated seed; both use kPassword.
  static constexpr const char *kPaidEmail = "paid@example.test";
  static constexpr const char *kFreshEmail = "fresh@example.test";
  static constexpr const char *kOtherEmail = "other@example.test";
  static constexpr const char *kPassword = "correct horse battery";

  explicit DemoServiceProcess(std::vector<std::string> extraArguments = {},
                              std::filesystem::path directory = {});
  ~DemoServiceProcess();
  DemoServiceProcess(const DemoServiceProcess &) = delete;
  DemoServiceProcess &operator=(const DemoServiceProcess &) = delete;

  int port() const { return port_; }
  const std::string &adminToken() const { return adminToken_; }
  const std::filesystem::path &directory() const { return directory_; }
  const Json &ready() const { return ready_; }

  // A client that verifies the service's certificate against the generated CA.
  std::unique_ptr<httplib::SSLClient> client() const;

  // Sends SIGTERM and waits; returns the exit status.
  int stop();

 private:
  std::filesystem::path directory_;
  bool ownsDirectory_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string adminToken_;
  Json ready_;
  quorix::testing::SecretNotes notes_;
};

// Short helpers over httplib for the tests.
Json jsonOf(const httplib::Result &result);
std::string detailOf(const httplib::Result &result);
httplib::Headers bearer(const std::string &token);
httplib::Headers webApp(httplib::Headers headers = {});

// Web sign-in; returns the access token and the refresh cookie pair.
struct WebSession {
  std::string accessToken;
  std::string refreshCookie;  // "quorix_refresh=..."
};
WebSession signInWeb(httplib::SSLClient &client, const std::string &email, const std::string &password);

}  // namespace demo::testing

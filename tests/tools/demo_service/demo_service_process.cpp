/*
 * Runs the demo service as a child process for the tests, gives them HTTPS clients for it and
 * checks its logs once it has ended. The constructor prepares a directory, seeds accounts, spawns
 * the binary and waits for its ready file, which supplies the port and admin token that later
 * calls need. stop() first uses a client to note the issued tokens, so it must do that before it
 * signals the child. pid_ is positive while there is a child to stop and -1 otherwise, which lets
 * the destructor call stop() again without effect. The free functions at the end build request
 * headers and read answers, and jsonOf and detailOf also accept a missing response.
 */
#include "demo_service_process.h"
#include "tests/support/build_tree_path.h"

#include "crypto_util.h"
#include "../../support/child_sanitizer_logs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace demo::testing {
namespace {

void writeSeed(const std::filesystem::path &file) {
  // All three accounts use kPassword, so one hash is computed and shared.
  const std::string hash = hashPassword(DemoServiceProcess::kPassword);
  const Json seed = {
      {"accounts",
       {{{"email", DemoServiceProcess::kPaidEmail},
         {"password_hash", hash},
         {"verified", true},
         {"paid", {{"tariff_code", "month"}, {"valid_for_days", 30}}},
         {"devices", {{{"label", "Ноутбук"}, {"platform", "windows"}}, {{"label", "Телефон"}, {"platform", "android"}}}}},
        {{"email", DemoServiceProcess::kFreshEmail}, {"password_hash", hash}, {"verified", true}},
        {{"email", DemoServiceProcess::kOtherEmail},
         {"password_hash", hash},
         {"verified", true},
         {"paid", {{"tariff_code", "year"}, {"valid_for_days", 10}}},
         {"devices", {{{"label", "Чужой ноутбук"}, {"platform", "windows"}}}}}}}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child is spawned.
  std::ofstream(file) << seed.dump(2);
}

}  // namespace

DemoServiceProcess::DemoServiceProcess(std::vector<std::string> extraArguments, std::filesystem::path directory)
    : directory_(std::move(directory)) {
  // An empty path means that the object makes its own directory and removes it later; a directory
  // passed in stays with the caller.
  if (directory_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "demo-service-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    ownsDirectory_ = true;
  }
  const std::filesystem::path seed = directory_ / "seed.json";
  // An existing seed is kept, so a second process in the same directory starts from the same
  // accounts and hashes.
  if (!std::filesystem::exists(seed)) writeSeed(seed);
  const std::filesystem::path readyFile = directory_ / "ready.json";
  // A ready file left by an earlier process would end the wait below at once, with an old port and
  // token.
  std::filesystem::remove(readyFile);

  // Port 0 lets the system pick a free port, so parallel runs do not collide. The number chosen
  // comes back through the ready file.
  std::vector<std::string> arguments = {quorix::testing::BuildTreePath(DEMO_SERVICE_BINARY),
                                        "--port", "0",
                                        "--ca-file", (directory_ / "ca.pem").string(),
                                        "--seed-file", seed.string(),
                                        "--ready-file", readyFile.string(),
                                        "--device-activation-delay", "0"};
  // This must come before argv is built: growing the vector can move its strings and leave the
  // collected pointers dangling.
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char *> argv;
  for (auto &argument : arguments) argv.push_back(argument.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The service logs every request; keep that out of the test's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (directory_ / "stdout.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (directory_ / "stderr.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn returns the error number itself, so the result is compared with 0 and not with -1.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start the demo service");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(readyFile)) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. The child
    // is then already reaped, so pid_ is cleared, and its error log becomes the exception text.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream errors(directory_ / "stderr.log");
      std::ostringstream text;
      text << errors.rdbuf();
      throw std::runtime_error("the demo service exited at start: " + text.str());
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the demo service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(readyFile);
  // The file is parsed as soon as it is seen, so it has to be complete when it appears. at()
  // throws if the port or the token is missing.
  ready_ = Json::parse(in);
  port_ = ready_.at("port").get<int>();
  adminToken_ = ready_.at("admin_token").get<std::string>();
}

DemoServiceProcess::~DemoServiceProcess() {
  // The child must end before the directory goes, because stop() still reads the CA file and the
  // logs in it.
  stop();
  if (ownsDirectory_) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

// The result is the raw waitpid status, not the exit code: 0 means a normal exit with code 0,
// while exit code 3 shows up as 768. Without a running child it is -1.
int DemoServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  // Every token the service issued, for the secret scan of the e2e run.
  if (const auto issued = client()->Get("/__admin/issued-tokens", {{"X-Quorix-Admin-Token", adminToken_}})) {
    const Json body = jsonOf(issued);
    // A failed request or unreadable JSON is not an object, so both are skipped here and the
    // shutdown goes on.
    if (body.is_object() && body.contains("tokens")) {
      for (const auto &token : body["tokens"]) {
        if (token.is_string()) notes_.note("tokens", token.get<std::string>());
      }
    }
  }
  notes_.save();
  // SIGTERM lets the service end in order, so its leak check runs; a kill
  // is the last resort and fails the test.
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // waitpid returns 0 only while the child is still running, so the loop ends as soon as the
  // status has been collected.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ADD_FAILURE() << "the demo service ignored SIGTERM and was killed (no leak check ran)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  // The logs are read after the child has ended, so reports written during its exit are included.
  for (const char *name : {"stderr.log", "stdout.log"}) {
    const std::string report = quorix::testing::SanitizerReportIn(quorix::testing::FileText(directory_ / name));
    if (!report.empty()) ADD_FAILURE() << "sanitizer report of the demo service (" << name << "):\n" << report;
  }
  return status;
}

std::unique_ptr<httplib::SSLClient> DemoServiceProcess::client() const {
  // Certificate verification also compares the host name, so the client connects to localhost by
  // name.
  auto client = std::make_unique<httplib::SSLClient>("localhost", port_);
  client->set_ca_cert_path((directory_ / "ca.pem").c_str());
  client->enable_server_certificate_verification(true);
  client->set_read_timeout(20, 0);
  return client;
}

Json jsonOf(const httplib::Result &result) {
  if (!result) return Json();
  // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
  // object and fails a later comparison.
  return Json::parse(result->body, nullptr, false);
}

// The placeholder matches no expected code, so a missing or non-text detail fails the comparison
// and is readable in its message.
std::string detailOf(const httplib::Result &result) {
  const Json body = jsonOf(result);
  return body.is_object() && body.contains("detail") && body["detail"].is_string() ? body["detail"].get<std::string>()
                                                                                   : std::string("<no detail>");
}

httplib::Headers bearer(const std::string &token) { return {{"Authorization", "Bearer " + token}}; }

// The headers are taken by value and extended, so webApp({{"Cookie", c}}) sends the cookie and the
// web-app header together.
httplib::Headers webApp(httplib::Headers headers) {
  headers.emplace("X-Quorix-Web-App", "1");
  return headers;
}

// A failed sign-in is recorded as a test failure and returns two empty strings, so the caller goes
// on unless it checks them.
WebSession signInWeb(httplib::SSLClient &client, const std::string &email, const std::string &password) {
  const Json body = {{"email", email}, {"password", password}};
  auto result = client.Post("/api/v1/auth/web/login", webApp(), body.dump(), "application/json");
  if (!result || result->status != 200) {
    ADD_FAILURE() << "sign-in of " << email << " failed: " << (result ? result->body : "no response");
    return {};
  }
  const std::string cookie = result->get_header_value("Set-Cookie");
  // The cookie is cut at its first semicolon: "a=b; Path=/" becomes "a=b". Without a semicolon,
  // find gives npos and the whole text is kept.
  return WebSession{jsonOf(result).value("vizidu_token", ""), cookie.substr(0, cookie.find(';'))};
}

}  // namespace demo::testing

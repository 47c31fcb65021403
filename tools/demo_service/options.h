#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace demo {

struct Options {
  std::string host = "127.0.0.1";
  int port = 47443;
  std::filesystem::path caFile = "build/demo-service/ca.pem";
  std::filesystem::path caKeyFile;  // default: beside caFile as "ca-key.pem"
  std::optional<std::filesystem::path> stateFile;
  std::optional<std::filesystem::path> seedFile;
  bool noSeed = false;
  std::string publicOrigin;  // default: https://localhost:<port>
  std::string adminToken;    // default: random, printed at start
  std::optional<std::filesystem::path> readyFile;
  int nodePortBase = 0;
  std::chrono::seconds accessTokenTtl{900};
  std::chrono::seconds refreshTokenTtl{30L * 24 * 3600};
  std::chrono::seconds deviceActivationDelay{3};
  std::vector<std::string> directDomainSuffixes = {"ru", "su", "xn--p1ai", "yandex.net", "vk.com"};
  std::vector<std::string> faults;
  bool refuseRefresh = false;
  // A Windows release published at start (the admin API publishes others).
  std::optional<std::filesystem::path> releaseFile;
  std::string releaseVersion;
  int releaseBuild = 0;
  std::optional<int> releaseMinimumBuild;
  std::string releaseChannel = "internal";
  std::string releaseNotes;
  bool hashPasswordMode = false;
  bool help = false;
};

// Parses argv; throws std::invalid_argument with a message for the user.
// QUORIX_DEMO_ADMIN_TOKEN in the environment gives the admin token when no
// option does.
Options parseOptions(int argc, char **argv);

std::string helpText();

}  // namespace demo

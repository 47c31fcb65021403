#pragma once

#include "options.h"
#include "tls_material.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace demo {

// What a publication gets wrong on purpose, each aimed at one of the checks a
// client makes before it installs a release.
enum class ReleaseTamper {
  none,
  size,             // "size" one more than the artefact's length
  digest,           // "sha256" of other bytes (and signed as such)
  signature,        // signed by a key other than the published one
  unsignedRelease,  // "signature" is ""
  publisher,        // "publisher" is "quorix"
  replayed,         // signed as the release one version code older
  otherPlatform,    // signed as the same release for the other platform
};

// Name used by the admin API ("none", "size", ...); nullopt for other text.
std::optional<ReleaseTamper> releaseTamperFromName(const std::string &name);

struct ReleaseRequest {
  std::string platform;  // "windows" or "linux"
  std::string version;   // "1.4.0"
  int build = 0;
  std::string channel = "public";
  std::optional<int> minimumBuild;
  std::optional<bool> required;
  std::string releaseNotes;
  // The artefact's bytes; when absent, `artifactSize` bytes derived from the
  // platform, version and build.
  std::optional<std::string> artifact;
  std::size_t artifactSize = 4096;
  ReleaseTamper tamper = ReleaseTamper::none;
  // Replaces the host (only the host) of download_url when not empty.
  std::string downloadHost;
};

// The release manifests of both desktop platforms and the artefacts they
// point at, signed with an Ed25519 key made at start. The key's public half
// is written to a PEM file for clients to trust; the private half never
// leaves memory. Safe to use from several request threads.
class ReleaseFeed {
 public:
  static constexpr std::size_t kMaxArtifactSize = 64 * 1024 * 1024;

  // Creates the key, writes its public half to `publicKeyFile`, and publishes
  // --release-file for windows when it is given; throws std::exception with
  // a message for the user.
  ReleaseFeed(const Options &options, std::string publicOrigin, std::filesystem::path publicKeyFile);

  static bool isPlatform(const std::string &platform);
  // Two to four dot-separated numbers, as in "1.4.0".
  static bool isVersionName(const std::string &version);
  // "QuorixUpdate.exe" or "quorix-vezuzi-vizidu_<version>_amd64.deb".
  static std::string artifactFileName(const std::string &platform, const std::string &version);

  const std::filesystem::path &publicKeyFile() const { return publicKeyFile_; }

  // Replaces the platform's release and returns the manifest now served;
  // throws std::invalid_argument for values no client could be given.
  nlohmann::ordered_json publish(const ReleaseRequest &request);
  void withdraw(const std::string &platform);

  std::optional<nlohmann::ordered_json> manifest(const std::string &platform) const;
  // The current artefact called `fileName`, or null.
  std::shared_ptr<const std::string> artifact(const std::string &fileName) const;

 private:
  struct Release {
    std::string fileName;
    std::shared_ptr<const std::string> bytes;
    nlohmann::ordered_json manifest;
  };

  std::string downloadUrl(const std::string &fileName, const std::string &host) const;

  std::string publicOrigin_;
  std::filesystem::path publicKeyFile_;
  PkeyPtr signingKey_;
  mutable std::mutex mutex_;
  std::map<std::string, Release> releases_;
};

}  // namespace demo

#include "release_feed.h"

#include "crypto_util.h"
#include "time_format.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace demo {

ReleaseFeed::ReleaseFeed(const Options &options, const std::string &publicOrigin) {
  if (!options.releaseFile) return;
  static const std::regex kVersion(R"(^\d+(?:\.\d+){1,3}$)");
  if (!std::regex_match(options.releaseVersion, kVersion)) {
    throw std::invalid_argument("--release-version must have two to four numeric parts");
  }
  std::ifstream in(*options.releaseFile, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + options.releaseFile->string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  installer_ = bytes.str();
  if (installer_->empty()) throw std::runtime_error(options.releaseFile->string() + " is empty");
  manifest_ = {{"platform", "windows"},
               {"channel", options.releaseChannel},
               {"version_name", options.releaseVersion},
               {"version_code", options.releaseBuild},
               {"minimum_version_code", options.releaseMinimumBuild},
               {"release_notes", options.releaseNotes},
               {"download_url", publicOrigin + "/downloads/QuorixUpdate.exe"},
               {"size", installer_->size()},
               {"sha256", sha256Hex(*installer_)},
               {"publisher", "Quorix"},
               // Only present so that the public channel is accepted; the demo
               // installer carries no verifiable signature.
               {"signature", "demo-unsigned"},
               {"published_at", isoUtc(Clock::now())}};
}

nlohmann::ordered_json ReleaseFeed::manifest() const { return manifest_; }

}  // namespace demo

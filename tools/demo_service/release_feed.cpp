/*
 * Holds at most one published release per platform in memory and signs its manifest with an
 * Ed25519 key generated when the feed is constructed. publish validates the request, obtains or
 * generates the artefact, signs it, and only then swaps the result into releases_ under the mutex;
 * manifest and artifact read that map under the same mutex. A requested tamper mode alters one
 * aspect of the manifest or its signature, so that a client's checks can be exercised one at a
 * time. The public key is written to a file, the private key is not.
 */
#include "release_feed.h"

#include "crypto_util.h"
#include "time_format.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace demo {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kEd25519SignatureSize = 64;

// Each call makes a new key. The constructor uses one for the feed's lifetime, and the "signature"
// tamper mode uses another to sign with a key that does not match the published one.
PkeyPtr newSigningKey() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throwOpenSslError("cannot generate an Ed25519 key");
  return key;
}

std::string publicKeyPem(EVP_PKEY *key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) throwOpenSslError("cannot encode the release signing key");
  char *data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied into a string before the
  // BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// What a release signature covers: the platform, the version name and code,
// the lowest version code that may stay installed and the artefact's
// digest, so that a signed artefact cannot be served again as another
// (newer or required) version or for another system.
std::string signedMessage(const std::string &platform, const std::string &version, long long versionCode,
                          long long minimumVersionCode, const std::string &digestHex) {
  // Field order and newlines are part of the signed format, so whoever verifies must build exactly
  // the same bytes. The manifest's size, publisher, channel and notes are not covered.
  return "quorix-release-v1\n" + platform + "\n" + version + "\n" + std::to_string(versionCode) + "\n" +
         std::to_string(minimumVersionCode) + "\n" + digestHex;
}

// Ed25519 over the message itself (it has no separate digest step).
std::string sign(EVP_PKEY *key, std::string_view message) {
  // Ed25519 signs in one call and takes no digest, hence the null arguments at initialisation.
  // length goes in as the buffer's capacity and comes back as the number of bytes written.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(kEd25519SignatureSize, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                     reinterpret_cast<const unsigned char *>(message.data()), message.size()) != 1) {
    throwOpenSslError("cannot sign the release");
  }
  signature.resize(length);
  return signature;
}

std::string readWholeFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::optional<ReleaseTamper> releaseTamperFromName(const std::string &name) {
  if (name == "none") return ReleaseTamper::none;
  if (name == "size") return ReleaseTamper::size;
  if (name == "digest") return ReleaseTamper::digest;
  if (name == "signature") return ReleaseTamper::signature;
  if (name == "unsigned") return ReleaseTamper::unsignedRelease;
  if (name == "publisher") return ReleaseTamper::publisher;
  if (name == "replayed") return ReleaseTamper::replayed;
  if (name == "other_platform") return ReleaseTamper::otherPlatform;
  return std::nullopt;
}

bool ReleaseFeed::isPlatform(const std::string &platform) { return platform == "windows" || platform == "linux"; }

bool ReleaseFeed::isVersionName(const std::string &version) {
  static const std::regex kVersion(R"(^\d{1,9}(?:\.\d{1,9}){1,3}$)");
  return version.size() <= 39 && std::regex_match(version, kVersion);
}

// The Windows name is the same for every version, so its download address survives an update; the
// Linux name changes with the version.
std::string ReleaseFeed::artifactFileName(const std::string &platform, const std::string &version) {
  return platform == "windows" ? std::string("QuorixUpdate.exe") : "quorix-vezuzi-vizidu_" + version + "_amd64.deb";
}

ReleaseFeed::ReleaseFeed(const Options &options, std::string publicOrigin, std::filesystem::path publicKeyFile)
    : publicOrigin_(std::move(publicOrigin)), publicKeyFile_(std::move(publicKeyFile)), signingKey_(newSigningKey()) {
  // A bad version or an unreadable or empty file throws before the key file is written, leaving an
  // earlier key file as it was.
  if (options.releaseFile) {
    if (!isVersionName(options.releaseVersion)) {
      throw std::invalid_argument("--release-version must have two to four numeric parts");
    }
    ReleaseRequest request;
    request.platform = "windows";
    request.version = options.releaseVersion;
    request.build = options.releaseBuild;
    request.channel = options.releaseChannel;
    request.minimumBuild = options.releaseMinimumBuild;
    request.releaseNotes = options.releaseNotes;
    request.artifact = readWholeFile(*options.releaseFile);
    if (request.artifact->empty()) throw std::runtime_error(options.releaseFile->string() + " is empty");
    publish(request);
  }
  // Public, and replaced whole: a client reading it while a service starts
  // sees the old key or the new one.
  writeFileAtomically(publicKeyFile_, publicKeyPem(signingKey_.get()), 0644);
}

std::string ReleaseFeed::downloadUrl(const std::string &fileName, const std::string &host) const {
  const std::string path = "/downloads/" + fileName;
  if (host.empty()) return publicOrigin_ + path;
  // The origin is "https://" followed by a host (an IPv6 address in brackets)
  // and an optional ":port", which stays.
  const std::size_t hostStart = publicOrigin_.find("://") + 3;
  std::size_t hostEnd = std::string::npos;
  // The colons inside a bracketed IPv6 address must not be mistaken for the start of the port, so
  // the search runs to the closing bracket and one past it.
  if (publicOrigin_.compare(hostStart, 1, "[") == 0) {
    hostEnd = publicOrigin_.find(']', hostStart);
    if (hostEnd != std::string::npos) ++hostEnd;
  } else {
    hostEnd = publicOrigin_.find_first_of(":/", hostStart);
  }
  // With no port the host reaches the end of the origin. substr accepts the size as a start and
  // returns nothing, but would throw for npos.
  if (hostEnd == std::string::npos) hostEnd = publicOrigin_.size();
  return publicOrigin_.substr(0, hostStart) + host + publicOrigin_.substr(hostEnd) + path;
}

// Returns the manifest as published. All validation comes first and throws std::invalid_argument,
// so a rejected request leaves the platform's current release in place.
Json ReleaseFeed::publish(const ReleaseRequest &request) {
  if (!isPlatform(request.platform)) throw std::invalid_argument("unknown platform " + request.platform);
  if (!isVersionName(request.version)) throw std::invalid_argument("malformed version " + request.version);
  if (request.build < 1) throw std::invalid_argument("the build number must be positive");
  if (request.minimumBuild && (*request.minimumBuild < 0 || *request.minimumBuild > request.build)) {
    throw std::invalid_argument("the minimum build must be from 0 to the build number");
  }
  // The limit applies to generated content only; an artefact supplied in the request may be
  // larger.
  if (!request.artifact && request.artifactSize > kMaxArtifactSize) {
    throw std::invalid_argument("the artefact is too large");
  }

  // Generated bytes depend on platform, version, build and size, so publishing the same release
  // again yields the same digest.
  auto bytes = std::make_shared<const std::string>(
      request.artifact ? *request.artifact
                       : deterministicBytes("quorix demo artefact/" + request.platform + "/" + request.version + "/" +
                                                std::to_string(request.build),
                                            request.artifactSize));
  std::string digest = sha256Bytes(*bytes);
  // The lowest version code that may stay installed, as clients read it.
  const long long minimum = request.minimumBuild ? *request.minimumBuild : (request.required.value_or(false) ? request.build : 0);
  // Reads digest by reference when called, so it must run after the switch has had its chance to
  // change it. An explicit minimum build takes precedence; otherwise required with build 12 signs
  // a minimum of 12, and a release that is not required signs 0.
  const auto signedAs = [&](const std::string &platform, long long code) {
    return signedMessage(platform, request.version, code, minimum, hexEncode(digest));
  };
  std::size_t size = bytes->size();
  std::string publisher = "Quorix";
  std::optional<std::string> signature;
  switch (request.tamper) {
    case ReleaseTamper::none:
      break;
    case ReleaseTamper::size:
      // The signature stays valid because the signed message does not contain the size.
      size += 1;
      break;
    case ReleaseTamper::digest: {
      // Signed as it stands: only comparing the downloaded bytes with the
      // manifest shows the difference.
      std::string other = bytes->empty() ? std::string(1, '\0') : *bytes;
      // An empty artefact was replaced by a single byte so that there is one to flip. Only this
      // copy changes; the bytes served stay as they are.
      other[0] = static_cast<char>(other[0] ^ 0xff);
      digest = sha256Bytes(other);
      break;
    }
    case ReleaseTamper::signature:
      signature = base64Encode(sign(newSigningKey().get(), signedAs(request.platform, request.build)));
      break;
    case ReleaseTamper::replayed:
      // For build 12 the signature covers 11 while the manifest says 12, as if an older signature
      // had been reused.
      signature = base64Encode(sign(signingKey_.get(), signedAs(request.platform, request.build - 1)));
      break;
    case ReleaseTamper::otherPlatform:
      signature = base64Encode(sign(signingKey_.get(), signedAs(request.platform == "linux" ? "windows" : "linux", request.build)));
      break;
    case ReleaseTamper::unsignedRelease:
      // An empty string still counts as a value in the optional, so the regular signing below is
      // skipped and the field is sent empty.
      signature = "";
      break;
    case ReleaseTamper::publisher:
      // Differs from the regular name only in the case of its first letter, and the signature does
      // not cover it.
      publisher = "quorix";
      break;
  }
  if (!signature) signature = base64Encode(sign(signingKey_.get(), signedAs(request.platform, request.build)));

  Release release;
  release.fileName = artifactFileName(request.platform, request.version);
  release.bytes = bytes;
  Json &manifest = release.manifest;
  manifest["platform"] = request.platform;
  manifest["channel"] = request.channel;
  manifest["version_name"] = request.version;
  manifest["version_code"] = request.build;
  // Left out when not requested, whereas the signed message always contains a number, 0 if nothing
  // else applies.
  if (request.minimumBuild) manifest["minimum_version_code"] = *request.minimumBuild;
  if (request.required) manifest["required"] = *request.required;
  manifest["release_notes"] = request.releaseNotes;
  manifest["download_url"] = downloadUrl(release.fileName, request.downloadHost);
  manifest["size"] = size;
  manifest["sha256"] = hexEncode(digest);
  manifest["publisher"] = publisher;
  manifest["signature"] = *signature;
  manifest["published_at"] = isoUtc(Clock::now());

  // Copied before the release is moved into the map. The lock is taken only now, so hashing and
  // signing do not hold up readers.
  Json answer = manifest;
  const std::lock_guard lock(mutex_);
  releases_[request.platform] = std::move(release);
  return answer;
}

// Does nothing when the platform has no release.
void ReleaseFeed::withdraw(const std::string &platform) {
  const std::lock_guard lock(mutex_);
  releases_.erase(platform);
}

std::optional<Json> ReleaseFeed::manifest(const std::string &platform) const {
  const std::lock_guard lock(mutex_);
  const auto it = releases_.find(platform);
  if (it == releases_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the release replaced.
  return it->second.manifest;
}

// Shares the bytes instead of copying them, so a replaced release lives on until its last reader
// lets go. File names differ between the two platforms, so at most one entry matches; null means
// that no current release has this name.
std::shared_ptr<const std::string> ReleaseFeed::artifact(const std::string &fileName) const {
  const std::lock_guard lock(mutex_);
  for (const auto &[platform, release] : releases_) {
    if (release.fileName == fileName) return release.bytes;
  }
  return nullptr;
}

}  // namespace demo

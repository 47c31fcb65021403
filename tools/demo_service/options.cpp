/*
 * Turns the command line into one Options value and supplies the help text. parseOptions walks
 * argv once, left to right, overwriting the defaults that Options starts with, so a repeated
 * option keeps its last value, except that --fault adds to a list. Numbers go through parseInteger
 * and comma-separated lists through splitList. Rules that involve two options, and defaults
 * derived from another option, wait until the loop has ended, because options may come in any
 * order. Rejected input throws std::invalid_argument, and nothing is opened or printed here.
 */
#include "options.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace demo {
namespace {

// Reads the whole of text as a decimal number between low and high, both included. The bounds are
// ints, so a value that passes the range check fits the final cast. The option name is passed in
// only for the error message.
int parseInteger(const std::string &option, const std::string &text, int low, int high) {
  std::size_t used = 0;
  long value = 0;
  try {
    // std::stol stops at the first character that is not part of the number and reports how many
    // it used. It throws when there are no digits or the value does not fit a long; both cases end
    // up as used == 0 and share the error below.
    value = std::stol(text, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  // Comparing used with the full length rejects trailing text: "80x" gives used 2 against a size
  // of 3. Without it the option would silently be taken as 80.
  if (used == 0 || used != text.size() || value < low || value > high) {
    throw std::invalid_argument(option + " expects a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", got \"" + text + "\"");
  }
  return static_cast<int>(value);
}

// Splits at commas and drops empty items, so "ru,,su," gives "ru" and "su" and an empty text gives
// an empty list. Spaces are not trimmed: "ru, su" yields " su" with its leading space.
std::vector<std::string> splitList(const std::string &text) {
  std::vector<std::string> items;
  std::istringstream parts(text);
  std::string item;
  while (std::getline(parts, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace

// The text is one raw string literal, so quotes and backslashes need no escaping, but a closing
// parenthesis directly followed by a double quote would end it early. The defaults are written out
// by hand and must be kept in step with Options: 2592000 seconds, for example, is the 30 * 24 *
// 3600 of refreshTokenTtl.
std::string helpText() {
  return R"(Usage: demo_service [options]

Local stand-in for the Quorix service, for development, the demo and the
client's HTTP tests. It is a development tool only and is never shipped
with the client.

It serves the service's HTTPS JSON API under /api/v1/, the legal pages
(/offer, /privacy, /legal), the e-mail verification link and the
/app/android/verified page, a payment provider page (/pay/<id>), device
subscriptions (/sub/<token>) and the release feed. Its nodes are loopback
TCP listeners that answer with a one-line greeting. Verification links are
printed instead of being mailed.

Network and TLS:
  --host ADDRESS            listen address, loopback only (default 127.0.0.1)
  --port N                  HTTPS port; 0 picks a free one (default 47443)
  --ca-file PATH            CA certificate the client trusts; loaded when it
                            exists with its key, created otherwise
                            (default build/demo-service/ca.pem)
  --ca-key-file PATH        the CA's private key, owner-readable only
                            (default: ca-key.pem beside --ca-file)
  --public-origin URL       origin written into links it hands out
                            (default https://localhost:<port>)
  --node-port-base N        first port of the six node listeners; 0 picks
                            free ports (default 0)

State:
  --state-file PATH         load accounts from PATH when it exists and save
                            every change back to it (owner-readable only)
  --seed-file PATH          accounts to start with when there is no state
                            file (default: the demo-seed.json of the source
                            tree, holding the documented demo account)
  --no-seed                 start with no accounts at all
  --hash-password           read a password from standard input, print its
                            salted hash for a seed file, and exit

Behaviour:
  --access-token-ttl SEC    lifetime of access tokens (default 900)
  --refresh-token-ttl SEC   lifetime of refresh tokens (default 2592000)
  --device-activation-delay SEC
                            time a new device stays "pending" (default 3)
  --direct-domains LIST     comma-separated direct-domain suffixes sent with
                            the current VPN device (default ru,su,xn--p1ai,
                            yandex.net,vk.com)

Release feed: GET /api/v1/releases/<windows|linux>/latest answers 404
"release_not_published" until a release is published, at start with
--release-file (windows) or at any time through the admin API (both
platforms). Manifests are signed with an Ed25519 key made at every start;
its public key is written (PEM) to release-signing-key.pem beside
--ca-file, the private key stays in memory.
  --release-file PATH       installer served as /downloads/QuorixUpdate.exe
  --release-version X.Y.Z   its version name (required with --release-file)
  --release-build N         its build number (required with --release-file)
  --release-minimum-build N minimum supported build (default: none)
  --release-channel NAME    public, internal or store (default internal)
  --release-notes TEXT      release notes

Fault injection (also at run time through the admin API):
  --fault RULE              add a fault rule; RULE is comma-separated
                            key=value pairs: path (exact, or a prefix ending
                            in *), method, kind (delay, status, html,
                            malformed_json, invalid_utf8, empty, drop,
                            set_cookie, json, omit_field, charset), status, code (the
                            error "detail"), delay_ms, count (requests
                            affected; default all), cookie (none, no_equals,
                            leading_equals, trailing_equals, multiple,
                            foreign_name), body (the answer of json; admin
                            API only), field (the key omit_field removes).
                            A charset rule answers with the bytes body_hex
                            under a JSON content type labelled charset.
                            Example: --fault path=/api/v1/me,kind=status,status=503,count=2
  --refuse-refresh          answer every token refresh with 401
  --admin-token TOKEN       token of the admin API (default: the environment
                            variable QUORIX_DEMO_ADMIN_TOKEN, else a random
                            token printed at start)
  --ready-file PATH         once listening, write {"port", "origin",
                            "admin_token", "ca_file", "release_key_file",
                            "nodes"} to PATH (owner-readable only)

Admin API (header "X-Quorix-Admin-Token: <token>"):
  GET    /__admin/faults                 rules in force
  POST   /__admin/faults                 add a rule, JSON keys as in --fault
  DELETE /__admin/faults                 remove every rule, stop refusing refresh
  POST   /__admin/expire-access-tokens   every issued access token answers 401
  POST   /__admin/refuse-refresh         {"enabled": true|false}
  GET    /__admin/verification-link?email=ADDRESS
  GET    /__admin/issued-tokens          {"tokens": [...]}: every access and
                                         refresh token handed out since start
  POST   /__admin/nodes/<code>           {"enabled": true|false}
  POST   /__admin/nodes/<code>/refuse    from now on the node's listener
                                         refuses connections (for good)
  POST   /__admin/node-copies            {"count": N}: the current device's
                                         nodes are followed by N copies of
                                         them under codes of their own
  POST   /__admin/direct-domain-suffixes {"suffixes": [...], "append":
                                         false|true} replaces (or extends)
                                         the list sent with the current device
  GET    /__admin/state                  the whole state as saved
  POST   /__admin/release                publish a release, answers 201 with
                                         its manifest; JSON keys: platform
                                         (windows|linux), version, build,
                                         channel (default public),
                                         minimum_build, required,
                                         release_notes, artifact_size (bytes
                                         of generated content, default 4096),
                                         tamper (none, size, digest,
                                         signature, unsigned, publisher,
                                         replayed, other_platform),
                                         download_host (replaces the host of
                                         download_url)
  DELETE /__admin/release?platform=NAME  nothing published for NAME again
  GET    /__admin/requests[?path=PATH]   {"count": N}: requests received for
                                         exactly PATH (any method), or for
                                         all paths; the admin API is not
                                         counted
  DELETE /__admin/requests               reset those counts

  -h, --help                this text
)";
}

// Starts from the defaults in Options and returns only when every argument was understood. --help
// and --hash-password merely set a flag: parsing goes on after them, so a later unknown option
// still throws.
Options parseOptions(int argc, char **argv) {
  Options options;
  // Remembers that the key path was given explicitly, so that the derived default after the loop
  // does not replace it.
  bool caKeyGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Fetches the value of the current option and moves i onto it, so the loop does not read it
    // again as an option. It must be called exactly once per option that takes a value. Whatever
    // follows is taken, even when it starts with dashes: "--host --port" tries "--port" as the
    // host and fails the loopback check.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
      return argv[++i];
    };
    if (option == "-h" || option == "--help") {
      options.help = true;
    } else if (option == "--host") {
      options.host = value();
      if (options.host != "127.0.0.1" && options.host != "::1" && options.host != "localhost") {
        throw std::invalid_argument("--host must be a loopback address; this service is for one machine only");
      }
    } else if (option == "--port") {
      // 0 is within the range because it asks for a free port.
      options.port = parseInteger(option, value(), 0, 65535);
    } else if (option == "--ca-file") {
      options.caFile = value();
    } else if (option == "--ca-key-file") {
      options.caKeyFile = value();
      caKeyGiven = true;
    } else if (option == "--public-origin") {
      options.publicOrigin = value();
      if (options.publicOrigin.rfind("https://", 0) != 0) throw std::invalid_argument("--public-origin must be https");
      while (!options.publicOrigin.empty() && options.publicOrigin.back() == '/') options.publicOrigin.pop_back();
    } else if (option == "--node-port-base") {
      // The nodes take consecutive ports from this one. With the six listeners named in the help
      // text, the highest base 65530 ends at 65535, the last valid port.
      options.nodePortBase = parseInteger(option, value(), 0, 65530);
    } else if (option == "--state-file") {
      options.stateFile = value();
    } else if (option == "--seed-file") {
      options.seedFile = value();
    } else if (option == "--no-seed") {
      options.noSeed = true;
    } else if (option == "--hash-password") {
      options.hashPasswordMode = true;
    } else if (option == "--access-token-ttl") {
      // The upper bound is a year, 31536000 seconds. Like the ten years allowed for refresh
      // tokens, 315360000, it fits an int, which parseInteger needs for its bounds.
      options.accessTokenTtl = std::chrono::seconds(parseInteger(option, value(), 1, 365 * 24 * 3600));
    } else if (option == "--refresh-token-ttl") {
      options.refreshTokenTtl = std::chrono::seconds(parseInteger(option, value(), 1, 3650 * 24 * 3600));
    } else if (option == "--device-activation-delay") {
      // Unlike the token lifetimes, the delay may be 0.
      options.deviceActivationDelay = std::chrono::seconds(parseInteger(option, value(), 0, 24 * 3600));
    } else if (option == "--direct-domains") {
      // Replaces the built-in list instead of extending it; an empty value leaves no suffixes at
      // all.
      options.directDomainSuffixes = splitList(value());
    } else if (option == "--release-file") {
      options.releaseFile = value();
    } else if (option == "--release-version") {
      options.releaseVersion = value();
    } else if (option == "--release-build") {
      // The range starts at 1, so a releaseBuild of 0 can only mean that the option was not given;
      // the check after the loop relies on that.
      options.releaseBuild = parseInteger(option, value(), 1, 2000000000);
    } else if (option == "--release-minimum-build") {
      // 0 is a legal minimum here, and the optional keeps it distinct from an option that was not
      // given.
      options.releaseMinimumBuild = parseInteger(option, value(), 0, 2000000000);
    } else if (option == "--release-channel") {
      options.releaseChannel = value();
      if (options.releaseChannel != "public" && options.releaseChannel != "internal" &&
          options.releaseChannel != "store") {
        throw std::invalid_argument("--release-channel must be public, internal or store");
      }
    } else if (option == "--release-notes") {
      options.releaseNotes = value();
    } else if (option == "--fault") {
      // Rules are kept as raw text in the order given; their syntax is not checked here.
      options.faults.push_back(value());
    } else if (option == "--refuse-refresh") {
      options.refuseRefresh = true;
    } else if (option == "--admin-token") {
      options.adminToken = value();
    } else if (option == "--ready-file") {
      options.readyFile = value();
    } else {
      throw std::invalid_argument("unknown option " + option + " (see --help)");
    }
  }
  // Done after the loop because --ca-file may come later than any other option. "certs/ca.pem"
  // gives "certs/ca-key.pem", and a bare "ca.pem" gives "ca-key.pem" in the working directory.
  if (!caKeyGiven) options.caKeyFile = options.caFile.parent_path() / "ca-key.pem";
  // The command line wins over the environment. An empty --admin-token counts as not given, so the
  // variable is consulted then as well.
  if (options.adminToken.empty()) {
    if (const char *fromEnvironment = std::getenv("QUORIX_DEMO_ADMIN_TOKEN")) options.adminToken = fromEnvironment;
  }
  // Runs after the environment lookup so that the length rule covers both sources. An empty token
  // passes, since it stands for "none given".
  if (!options.adminToken.empty() && options.adminToken.size() < 16) {
    throw std::invalid_argument("the admin token must be at least 16 characters");
  }
  // Only the file makes the other two necessary. A version or build without a file is accepted,
  // and ReleaseFeed publishes nothing at start in that case.
  if (options.releaseFile && (options.releaseVersion.empty() || options.releaseBuild == 0)) {
    throw std::invalid_argument("--release-file needs --release-version and --release-build");
  }
  // Equal numbers are allowed. The preceding check has already excluded a build of 0, so the
  // comparison is between two values the user gave.
  if (options.releaseFile && options.releaseMinimumBuild && *options.releaseMinimumBuild > options.releaseBuild) {
    throw std::invalid_argument("--release-minimum-build must not exceed --release-build");
  }
  return options;
}

}  // namespace demo

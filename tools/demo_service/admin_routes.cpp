/*
 * Lets a test steer and inspect the running demo service: it injects faults, expires tokens,
 * changes nodes, publishes releases and reads back state and request counts. Every handler calls
 * requireAdmin before anything else, so a refused request changes nothing. The helpers above the
 * routes turn JSON members into checked values and throw ApiError with a status and a code when
 * one is unfit. Handlers then pass those values to the parts of the shared context: model, faults,
 * release, requests and nodeListeners.
 */
#include "http_support.h"
#include "routes.h"

#include <openssl/crypto.h>

#include <optional>
#include <regex>
#include <set>

namespace demo {
namespace {

// The length test has to come first: CRYPTO_memcmp reads presented.size() bytes from both buffers
// and would run past the end of a shorter adminToken. Its running time does not depend on where
// the bytes differ, which a plain == does not promise.
void requireAdmin(const ServiceContext &context, const httplib::Request &request) {
  const std::string presented = request.get_header_value("X-Quorix-Admin-Token");
  const bool matches = presented.size() == context.adminToken.size() &&
                       CRYPTO_memcmp(presented.data(), context.adminToken.data(), presented.size()) == 0;
  if (!matches) throw ApiError(403, "admin_token_required");
}

// Strict on purpose of the type: 1, "true" and null are refused just like a missing member, so the
// caller gets a real boolean or an exception.
bool enabledFlag(const Json &body) {
  const auto it = body.find("enabled");
  if (it == body.end() || !it->is_boolean()) throw ApiError(422, "enabled_flag_required");
  return it->get<bool>();
}

// The member `key` unless it is absent or null.
const Json *presentMember(const Json &body, const char *key) {
  const auto it = body.find(key);
  // The pointer leads into body, so it is valid only while body lives and is not modified.
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

// Both bounds are inclusive. An absent or null member gives nullopt, leaving the caller to decide
// whether that is allowed, while a wrong type or range throws 422 with the given code. A number
// written as 3.0 is a float to the JSON library and is refused too. The high bound must not be
// negative, because it is cast to unsigned below.
std::optional<long long> optionalInteger(const Json &body, const char *key, long long low, long long high,
                                         const char *code) {
  const Json *value = presentMember(body, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_integer()) throw ApiError(422, code);
  // Checked before the signed conversion, which would wrap large values: 18446744073709551615
  // would turn into -1 and could slip past a negative low bound.
  if (value->is_number_unsigned() && value->get<unsigned long long>() > static_cast<unsigned long long>(high)) {
    throw ApiError(422, code);
  }
  const long long number = value->get<long long>();
  if (number < low || number > high) throw ApiError(422, code);
  return number;
}

// A non-empty string member, or nullopt when absent or null.
std::optional<std::string> optionalText(const Json &body, const char *key, const char *code) {
  const Json *value = presentMember(body, key);
  if (value == nullptr) return std::nullopt;
  // The type test guards the get call, which throws the library's own exception on a non-string.
  // An empty string is an error here, not the same as leaving the member out.
  if (!value->is_string() || value->get<std::string>().empty()) throw ApiError(422, code);
  return value->get<std::string>();
}

// Checks characters and length only; nothing is resolved. A port is refused, since a colon is
// accepted only inside brackets: "example.com:8443" fails while "[::1]" passes. A plain name must
// begin and end with a letter or digit, and the optional group lets a single character through.
bool isHostName(const std::string &host) {
  // A DNS name or IPv4 address, or an IPv6 address in brackets.
  static const std::regex kName(R"(^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$)");
  static const std::regex kBracketedAddress(R"(^\[[0-9A-Fa-f:.]{2,45}\]$)");
  return host.size() <= 253 && (std::regex_match(host, kName) || std::regex_match(host, kBracketedAddress));
}

// Builds the request in one pass and throws at the first unfit member, so the caller never sees a
// partly filled one. Platform, version and build are mandatory. Most other members overwrite the
// defaults of ReleaseRequest only when present and not null.
ReleaseRequest releaseRequestFrom(const Json &body) {
  static const std::set<std::string> kKnownKeys = {
      "platform", "version",       "build",         "channel", "minimum_build",
      "required", "release_notes", "artifact_size", "tamper",  "download_host"};
  // A misspelt option would otherwise publish something the test did not ask for.
  for (const auto &item : body.items()) {
    if (kKnownKeys.count(item.key()) == 0) throw ApiError(422, "unknown_release_field");
  }
  ReleaseRequest request;
  request.platform = requiredString(body, "platform", "invalid_platform");
  // Shares its code with the line above, so a missing platform and an unknown one look the same to
  // the client.
  if (!ReleaseFeed::isPlatform(request.platform)) throw ApiError(422, "invalid_platform");
  request.version = requiredString(body, "version", "invalid_version");
  if (!ReleaseFeed::isVersionName(request.version)) throw ApiError(422, "invalid_version");
  // The upper bound is below 2147483647, so the cast to a 32-bit int below loses nothing.
  const auto build = optionalInteger(body, "build", 1, 2000000000, "invalid_build");
  // optionalInteger accepts an absent build, so the mandatory rule is enforced here.
  if (!build) throw ApiError(422, "invalid_build");
  request.build = static_cast<int>(*build);
  if (const auto channel = optionalText(body, "channel", "invalid_channel")) {
    if (*channel != "public" && *channel != "internal" && *channel != "store") {
      throw ApiError(422, "invalid_channel");
    }
    request.channel = *channel;
  }
  // Must follow the build, which serves as its upper bound: with build 120, a minimum of 120 is
  // accepted and 121 gives invalid_minimum_build.
  if (const auto minimum = optionalInteger(body, "minimum_build", 0, request.build, "invalid_minimum_build")) {
    request.minimumBuild = static_cast<int>(*minimum);
  }
  if (const Json *required = presentMember(body, "required")) {
    if (!required->is_boolean()) throw ApiError(422, "invalid_required");
    request.required = required->get<bool>();
  }
  request.releaseNotes = optionalString(body, "release_notes", "invalid_release_notes");
  // Zero is allowed, and the lower bound keeps negatives out, which the cast to std::size_t would
  // turn into huge sizes.
  if (const auto size = optionalInteger(body, "artifact_size", 0, static_cast<long long>(ReleaseFeed::kMaxArtifactSize),
                                        "invalid_artifact_size")) {
    request.artifactSize = static_cast<std::size_t>(*size);
  }
  if (const auto tamper = optionalText(body, "tamper", "invalid_tamper")) {
    // An unrecognised name yields no mode and is refused, rather than publishing a release without
    // the requested tampering.
    const auto mode = releaseTamperFromName(*tamper);
    if (!mode) throw ApiError(422, "invalid_tamper");
    request.tamper = *mode;
  }
  if (const auto host = optionalText(body, "download_host", "invalid_download_host")) {
    if (!isHostName(*host)) throw ApiError(422, "invalid_download_host");
    request.downloadHost = *host;
  }
  return request;
}

}  // namespace

void registerAdminRoutes(httplib::Server &server, ServiceContext &context) {
  server.Get("/__admin/faults", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               sendJson(response, 200, context.faults.list());
             }));

  server.Post("/__admin/faults", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                const Json body = objectBody(request);
                // Only std::invalid_argument is turned into a reply here, so that its text can
                // reach the client in "message". The body is parsed outside the try, and ApiError
                // passes through to guarded.
                try {
                  sendJson(response, 201, context.faults.add(body).toJson());
                } catch (const std::invalid_argument &error) {
                  sendJson(response, 422, Json{{"detail", "invalid_fault"}, {"message", error.what()}});
                }
              }));

  server.Delete("/__admin/faults", guarded([&context](const auto &request, auto &response) {
                  requireAdmin(context, request);
                  context.faults.clear();
                  sendNoContent(response);
                }));

  server.Post("/__admin/expire-access-tokens", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                context.model.expireAllAccessTokens();
                sendNoContent(response);
              }));

  server.Post("/__admin/refuse-refresh", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                // The flag is checked before the setter runs, so a bad body leaves the current
                // setting as it was.
                context.faults.setRefuseRefresh(enabledFlag(objectBody(request)));
                sendNoContent(response);
              }));

  server.Get("/__admin/verification-link", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               const auto link = context.model.latestVerificationLink(request.get_param_value("email"));
               if (!link) throw ApiError(404, "verification_link_not_found");
               sendJson(response, 200, Json{{"link", *link}});
             }));

  server.Get("/__admin/issued-tokens", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               sendJson(response, 200, Json{{"tokens", context.model.issuedTokens()}});
             }));

  server.Post(R"(/__admin/nodes/([A-Za-z0-9_-]+)/refuse)", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                const auto &nodes = nodeDefinitions();
                const auto node = std::find_if(nodes.begin(), nodes.end(),
                                               [&](const auto &n) { return n.code == request.matches[1].str(); });
                if (node == nodes.end()) throw ApiError(404, "node_not_found");
                // The listener is addressed by the node's position in nodeDefinitions(), so the
                // third entry becomes index 2. Both orders must therefore stay in step.
                context.nodeListeners.refuse(static_cast<std::size_t>(node - nodes.begin()));
                sendNoContent(response);
              }));

  server.Post("/__admin/node-copies", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                const Json body = objectBody(request);
                const auto count = body.find("count");
                // The order matters: the iterator is tested before it is dereferenced, and the
                // type before the value is read. The range runs from 0 to 100000 inclusive, so the
                // later cast to int fits.
                if (count == body.end() || !count->is_number_integer() || count->get<long long>() < 0 ||
                    count->get<long long>() > 100000) {
                  throw ApiError(400, "count_required");
                }
                context.model.setNodeCopies(static_cast<int>(count->get<long long>()));
                sendNoContent(response);
              }));

  server.Post("/__admin/direct-domain-suffixes", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                const Json body = objectBody(request);
                const auto suffixes = body.find("suffixes");
                if (suffixes == body.end() || !suffixes->is_array()) throw ApiError(400, "suffixes_required");
                // The full list is collected before the model is called, so one non-string entry
                // throws and leaves the stored suffixes unchanged. An empty array is accepted.
                std::vector<std::string> list;
                for (const auto &suffix : *suffixes) {
                  if (!suffix.is_string()) throw ApiError(400, "suffixes_required");
                  list.push_back(suffix.get<std::string>());
                }
                // Lenient, unlike enabledFlag: an absent or non-boolean "append" simply counts as
                // false.
                const auto append = body.find("append");
                context.model.setDirectDomainSuffixes(std::move(list), append != body.end() && append->is_boolean() &&
                                                                           append->get<bool>());
                sendNoContent(response);
              }));

  // The pattern excludes slashes, so a path ending in /refuse cannot land here. The node code goes
  // to the model without a lookup in this handler.
  server.Post(R"(/__admin/nodes/([A-Za-z0-9_-]+))", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                context.model.setNodeEnabled(request.matches[1].str(), enabledFlag(objectBody(request)));
                sendNoContent(response);
              }));

  server.Post("/__admin/release", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                // Validation finishes before publish is called, so a refused body never reaches
                // the release feed.
                sendJson(response, 201, context.release.publish(releaseRequestFrom(objectBody(request))));
              }));

  server.Delete("/__admin/release", guarded([&context](const auto &request, auto &response) {
                  requireAdmin(context, request);
                  const std::string platform = request.get_param_value("platform");
                  if (!ReleaseFeed::isPlatform(platform)) throw ApiError(422, "invalid_platform");
                  context.release.withdraw(platform);
                  sendNoContent(response);
                }));

  server.Get("/__admin/requests", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               // Without a "path" parameter the total is reported; with ?path=/api/v1/me only the
               // count kept for that path.
               const std::size_t count = request.has_param("path")
                                             ? context.requests.count(request.get_param_value("path"))
                                             : context.requests.total();
               sendJson(response, 200, Json{{"count", count}});
             }));

  server.Delete("/__admin/requests", guarded([&context](const auto &request, auto &response) {
                  requireAdmin(context, request);
                  context.requests.clear();
                  sendNoContent(response);
                }));

  server.Get("/__admin/state", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               sendJson(response, 200, context.model.snapshot());
             }));
}

}  // namespace demo

/*
 * Lets a desktop or mobile client read and set the VPN device bound to its installation. Each
 * handler first turns the request into a RouteCall through desktopCall or mobileCall, which do the
 * checks, and then passes it to answerState or bind. Reads carry an ETag so that an unchanged
 * state can be answered with 304.
 */
#include "crypto_util.h"
#include "http_support.h"
#include "routes.h"

#include <sstream>

namespace demo {
namespace {

// Account, route and installation id together select the binding in the model.
struct RouteCall {
  Caller caller;
  DeviceRoute route;
  std::string installationId;
};

// The order of checks decides the error: authentication, then the web header, then the
// installation id, then the session kind. A mobile session without the header therefore gets 400,
// not 403.
RouteCall desktopCall(ServiceContext &context, const httplib::Request &request) {
  Caller caller = requireCaller(context, request);
  if (request.get_header_value("X-Quorix-Web-App") != "1") throw ApiError(400, "web_app_header_required");
  const std::string installationId = trim(request.get_header_value("X-Quorix-Installation-Id"));
  if (!isCanonicalUuid(installationId)) throw ApiError(400, "invalid_installation_id");
  if (caller.kind != SessionKind::web) throw ApiError(403, "desktop_session_required");
  return RouteCall{std::move(caller), DeviceRoute::desktop, installationId};
}

RouteCall mobileCall(ServiceContext &context, const httplib::Request &request) {
  Caller caller = requireCaller(context, request);
  if (caller.kind != SessionKind::mobile) throw ApiError(403, "mobile_session_not_available");
  // A mobile session that signed in without an installation id is its own installation.
  const std::string installationId = caller.installationId.empty() ? caller.sessionId : caller.installationId;
  // The installation id was copied out above, because caller is moved from here.
  return RouteCall{std::move(caller), DeviceRoute::mobile, installationId};
}

// Weak comparison: a W/ prefix is ignored and "*" matches anything. Splitting at commas works
// because our tags are quoted hex digits. An empty header matches nothing.
bool etagMatches(const std::string &ifNoneMatch, const std::string &etag) {
  std::istringstream candidates(ifNoneMatch);
  std::string candidate;
  while (std::getline(candidates, candidate, ',')) {
    candidate = trim(candidate);
    if (candidate == "*" || candidate == etag || candidate == "W/" + etag) return true;
  }
  return false;
}

void answerState(ServiceContext &context, const httplib::Request &request, httplib::Response &response,
                 const RouteCall &call) {
  const Json state = context.model.currentDevice(call.caller.accountId, call.route, call.installationId);
  const std::string body = state.dump();
  // Hashes the very text that is sent, so any change in the state changes the tag. Thirty-two hex
  // digits keep the first 16 bytes of the digest.
  const std::string etag = "\"" + sha256Hex(body).substr(0, 32) + "\"";
  response.set_header("ETag", etag);
  // Lets the client store the answer but makes it revalidate before each reuse; shared caches may
  // not store it.
  response.set_header("Cache-Control", "private, no-cache");
  if (etagMatches(request.get_header_value("If-None-Match"), etag)) {
    // Both headers are already set, so the 304 carries them too, without a body.
    response.status = 304;
    return;
  }
  response.status = 200;
  response.set_content(body, "application/json; charset=utf-8");
}

void bind(ServiceContext &context, const httplib::Request &request, httplib::Response &response,
          const RouteCall &call) {
  const Json body = objectBody(request);
  const std::string deviceId = requiredString(body, "vpn_device_id", "invalid_vpn_device_id");
  context.model.bindCurrentDevice(call.caller.accountId, call.route, call.installationId, deviceId);
  // Reads the state back after binding, so the reply shows what the model now holds.
  sendJson(response, 200, context.model.currentDevice(call.caller.accountId, call.route, call.installationId));
}

}  // namespace

void registerCurrentDeviceRoutes(httplib::Server &server, ServiceContext &context) {
  server.Get("/api/v1/desktop/current-vpn-device", guarded([&context](const auto &request, auto &response) {
               answerState(context, request, response, desktopCall(context, request));
             }));
  server.Put("/api/v1/desktop/current-vpn-device", guarded([&context](const auto &request, auto &response) {
               bind(context, request, response, desktopCall(context, request));
             }));
  server.Get("/api/v1/mobile/current-vpn-device", guarded([&context](const auto &request, auto &response) {
               answerState(context, request, response, mobileCall(context, request));
             }));
  server.Put("/api/v1/mobile/current-vpn-device", guarded([&context](const auto &request, auto &response) {
               bind(context, request, response, mobileCall(context, request));
             }));
}

}  // namespace demo

/*
 * Serves registration, sign-in, token refresh and mobile session management, turning JSON requests
 * into calls on context.model and its results into JSON replies. Web and mobile clients differ in
 * where the refresh token travels: in a cookie for web, in the JSON body for mobile. Routes that
 * act on existing sessions first resolve the bearer token through requireCaller and then insist on
 * a mobile session. Handlers refuse by throwing ApiError inside guarded. They capture the
 * ServiceContext by reference, so it must outlive the server.
 */
#include "http_support.h"
#include "routes.h"

namespace demo {
namespace {

constexpr const char *kRefreshCookie = "quorix_refresh";

// A plain HTML form cannot send a custom header, and script from another origin needs a CORS
// preflight first, so this check backs up the cookie-based web routes. Only the exact value "1"
// passes.
void requireWebAppHeader(const httplib::Request &request) {
  if (request.get_header_value("X-Quorix-Web-App") != "1") throw ApiError(400, "web_app_header_required");
}

// The values go in by position, so their order must follow ClientInfo. A braced list is evaluated
// left to right, so the first bad field in this order decides which error code is reported.
ClientInfo clientInfo(const Json &body) {
  return ClientInfo{optionalString(body, "installation_id", "invalid_installation_id"),
                    optionalString(body, "device_name", "invalid_device_name"),
                    optionalString(body, "platform", "invalid_platform"),
                    optionalString(body, "os_version", "invalid_os_version"),
                    optionalString(body, "app_version", "invalid_app_version")};
}

// The flags select what each route may reveal. Web login passes (false, true) and gets the access
// token plus user, while mobile refresh passes (true, false) and gets both tokens but no user.
Json tokenBody(const IssuedTokens &tokens, bool withRefreshToken, bool withUser) {
  Json body = {{"vizidu_token", tokens.accessToken}, {"token_type", "bearer"}, {"expires_in", tokens.expiresIn}};
  if (withRefreshToken) body["refresh_token"] = tokens.refreshToken;
  if (withUser) body["user"] = Json{{"email", tokens.email}, {"email_verified", true}};
  return body;
}

// A browser replaces a stored cookie only when name, domain and path agree, so changing the Path
// would leave an old token beside the new one. Max-Age is in whole seconds: a one-day lifetime is
// written as 86400.
void setRefreshCookie(httplib::Response &response, const std::string &token, std::chrono::seconds lifetime) {
  // Scoped to the refresh path so that no other request carries it.
  response.set_header("Set-Cookie", std::string(kRefreshCookie) + "=" + token +
                                        "; Path=/api/v1/auth/web; Max-Age=" + std::to_string(lifetime.count()) +
                                        "; HttpOnly; Secure; SameSite=Strict");
}

}  // namespace

Caller requireCaller(ServiceContext &context, const httplib::Request &request) {
  return context.model.authenticate(bearerToken(request));
}

void registerAuthRoutes(httplib::Server &server, ServiceContext &context) {
  server.Post("/api/v1/auth/register", guarded([&context](const auto &request, auto &response) {
                const Json body = objectBody(request);
                const std::string email = requiredString(body, "email", "invalid_email");
                const std::string password = requiredString(body, "password", "invalid_password");
                const std::string platform = optionalString(body, "platform", "invalid_platform");
                // The platform may be left out, which reads as empty and passes. It is only
                // checked here: registerAccount receives just the email and password.
                if (!platform.empty() && !isKnownPlatform(platform)) throw ApiError(422, "invalid_platform");
                // Called for its check alone; the returned value is dropped and does not reach the
                // account.
                optionalString(body, "referral_code", "invalid_referral_code");
                sendJson(response, 201, context.model.registerAccount(email, password));
              }));

  server.Post("/api/v1/auth/email/verification/request", guarded([&context](const auto &request, auto &response) {
                const Json body = objectBody(request);
                context.model.requestVerification(requiredString(body, "email", "invalid_email"));
                // The reply holds nothing from the model, so it is the same whenever
                // requestVerification returns without throwing.
                sendJson(response, 202, Json{{"status", "sent"}});
              }));

  server.Post("/api/v1/auth/web/login", guarded([&context](const auto &request, auto &response) {
                requireWebAppHeader(request);
                const Json body = objectBody(request);
                // Web sign-in reads no device fields from the body, hence the empty ClientInfo.
                const IssuedTokens tokens = context.model.signIn(requiredString(body, "email", "invalid_email"),
                                                                 requiredString(body, "password", "invalid_password"),
                                                                 SessionKind::web, ClientInfo{});
                // The refresh token leaves only in this HttpOnly cookie; tokenBody gets false so
                // that page script cannot read the token from the JSON.
                setRefreshCookie(response, tokens.refreshToken, context.refreshTokenTtl);
                sendJson(response, 200, tokenBody(tokens, false, true));
              }));

  server.Post("/api/v1/auth/web/refresh", guarded([&context](const auto &request, auto &response) {
                requireWebAppHeader(request);
                // Tested before the model is called, so a forced refusal does not touch the
                // session or the presented token.
                if (context.faults.refuseRefresh()) throw ApiError(401, "invalid_refresh_token");
                const IssuedTokens tokens =
                    context.model.refresh(SessionKind::web, cookieValue(request, kRefreshCookie), nullptr);
                // Sent on each successful refresh, which stores the token just returned and
                // restarts the cookie's lifetime.
                setRefreshCookie(response, tokens.refreshToken, context.refreshTokenTtl);
                sendJson(response, 200, tokenBody(tokens, false, false));
              }));

  server.Post("/api/v1/mobile/auth/login", guarded([&context](const auto &request, auto &response) {
                const Json body = objectBody(request);
                // Device fields are read before signIn, so a malformed one is refused without a
                // password check.
                const ClientInfo client = clientInfo(body);
                const IssuedTokens tokens = context.model.signIn(requiredString(body, "email", "invalid_email"),
                                                                 requiredString(body, "password", "invalid_password"),
                                                                 SessionKind::mobile, client);
                sendJson(response, 200, tokenBody(tokens, true, true));
              }));

  server.Post("/api/v1/mobile/auth/refresh", guarded([&context](const auto &request, auto &response) {
                const Json body = objectBody(request);
                if (context.faults.refuseRefresh()) throw ApiError(401, "invalid_refresh_token");
                const ClientInfo client = clientInfo(body);
                // An omitted refresh token is left for the model to judge. The client pointer
                // refers to a local, so it is valid only until this handler returns.
                const IssuedTokens tokens = context.model.refresh(
                    SessionKind::mobile, optionalString(body, "refresh_token", "invalid_refresh_token"), &client);
                sendJson(response, 200, tokenBody(tokens, true, false));
              }));

  server.Post("/api/v1/mobile/auth/logout", guarded([&context](const auto &request, auto &response) {
                const Caller caller = requireCaller(context, request);
                // Authentication comes first: a valid web session gets this 403, while a token
                // that fails to authenticate is refused inside requireCaller.
                if (caller.kind != SessionKind::mobile) throw ApiError(403, "mobile_session_not_available");
                context.model.logoutSession(caller);
                sendNoContent(response);
              }));

  server.Get("/api/v1/mobile/sessions", guarded([&context](const auto &request, auto &response) {
               const Caller caller = requireCaller(context, request);
               if (caller.kind != SessionKind::mobile) throw ApiError(403, "mobile_session_not_available");
               sendJson(response, 200, context.model.mobileSessions(caller));
             }));

  server.Post("/api/v1/mobile/sessions/logout-others", guarded([&context](const auto &request, auto &response) {
                const Caller caller = requireCaller(context, request);
                if (caller.kind != SessionKind::mobile) throw ApiError(403, "mobile_session_not_available");
                context.model.logoutOtherMobileSessions(caller);
                sendNoContent(response);
              }));

  server.Post("/api/v1/mobile/sessions/logout-all", guarded([&context](const auto &request, auto &response) {
                const Caller caller = requireCaller(context, request);
                if (caller.kind != SessionKind::mobile) throw ApiError(403, "mobile_session_not_available");
                context.model.logoutAllMobileSessions(caller);
                sendNoContent(response);
              }));

  // The pattern captures exactly one non-empty path segment. Element 1 of matches is the session
  // id, since element 0 holds the whole path. The caller goes along so the model knows who asks
  // for the revocation.
  server.Delete(R"(/api/v1/mobile/sessions/([^/]+))", guarded([&context](const auto &request, auto &response) {
                  const Caller caller = requireCaller(context, request);
                  if (caller.kind != SessionKind::mobile) throw ApiError(403, "mobile_session_not_available");
                  context.model.revokeMobileSession(caller, request.matches[1].str());
                  sendNoContent(response);
                }));
}

}  // namespace demo

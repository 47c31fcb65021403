#pragma once

#include "api_error.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

// Request and response plumbing shared by every route: JSON bodies, the
// service's error body, bearer tokens, cookies and small HTML pages.
namespace demo {

using Json = nlohmann::ordered_json;
using RouteHandler = std::function<void(const httplib::Request &, httplib::Response &)>;

void sendJson(httplib::Response &response, int status, const Json &body);
void sendError(httplib::Response &response, int status, const std::string &code);
void sendNoContent(httplib::Response &response);
void sendHtml(httplib::Response &response, int status, const std::string &title, const std::string &bodyHtml);

// Turns ApiError into its JSON error body and any other exception into a 500,
// so that no request can take the service down.
httplib::Server::Handler guarded(RouteHandler handler);

// The request body as a JSON object; 400 "invalid_json" otherwise.
Json objectBody(const httplib::Request &request);
// A string member; 422 with `code` when it is missing or not a string.
std::string requiredString(const Json &body, const char *key, const char *code);
// A string member, or "" when absent or null; 422 with `code` for other types.
std::string optionalString(const Json &body, const char *key, const char *code);

std::string bearerToken(const httplib::Request &request);
std::string cookieValue(const httplib::Request &request, const std::string &name);

std::string htmlEscape(const std::string &text);

// One line on standard error; callers never pass secrets.
void logLine(const std::string &line);

}  // namespace demo

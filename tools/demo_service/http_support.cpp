/*
 * Reads plain values out of request bodies and headers and writes JSON, HTML or empty answers. A
 * route handler runs inside guarded(), takes its input through objectBody() and the string
 * helpers, and reports bad input by throwing ApiError, which reaches the client as {"detail":
 * code}. The token and cookie readers do not treat missing input as an error: they return an empty
 * string and leave the decision to the caller.
 */
#include "http_support.h"

#include <iostream>
#include <mutex>
#include <sstream>

namespace demo {

void sendJson(httplib::Response &response, int status, const Json &body) {
  response.status = status;
  // dump() throws on a string that is not valid UTF-8. Under guarded() this ends as a 500, whose
  // sendError() overwrites the status set above.
  response.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(httplib::Response &response, int status, const std::string &code) {
  sendJson(response, status, Json{{"detail", code}});
}

void sendNoContent(httplib::Response &response) {
  response.status = 204;
  response.body.clear();
}

// The title is escaped here, but bodyHtml goes in as it is, so callers must escape any text they
// put into it.
void sendHtml(httplib::Response &response, int status, const std::string &title, const std::string &bodyHtml) {
  response.status = status;
  response.set_content("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                           "</title><meta name=\"viewport\" content=\"width=device-width\"></head>\n<body>\n<h1>" +
                           htmlEscape(title) + "</h1>\n" + bodyHtml + "\n<p><small>Демонстрационный сервис Quorix " +
                           "для разработки.</small></p>\n</body></html>\n",
                       "text/html; charset=utf-8");
}

httplib::Server::Handler guarded(RouteHandler handler) {
  return [handler = std::move(handler)](const httplib::Request &request, httplib::Response &response) {
    try {
      handler(request, response);
    } catch (const ApiError &error) {
      sendError(response, error.status(), error.code());
    } catch (const std::exception &error) {
      // The exception text goes to the log only; the client sees just the fixed code.
      logLine("internal error on " + request.method + " " + request.path + ": " + error.what());
      sendError(response, 500, "internal_error");
    }
  };
}

Json objectBody(const httplib::Request &request) {
  // With exceptions turned off, a syntax error or an empty body gives a discarded value. Valid
  // JSON such as [1] is refused by the object check.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw ApiError(400, "invalid_json");
  return body;
}

std::string requiredString(const Json &body, const char *key, const char *code) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) throw ApiError(422, code);
  return it->get<std::string>();
}

std::string optionalString(const Json &body, const char *key, const char *code) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) throw ApiError(422, code);
  return it->get<std::string>();
}

std::string bearerToken(const httplib::Request &request) {
  const std::string header = request.get_header_value("Authorization");
  static const std::string kPrefix = "Bearer ";
  // The "<=" also turns away a bare "Bearer " with no token after it. The prefix is matched with
  // its case.
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  return header.substr(kPrefix.size());
}

std::string cookieValue(const httplib::Request &request, const std::string &name) {
  // Several "Cookie" headers may arrive; each holds "a=1; b=2".
  const std::size_t count = request.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    std::istringstream pairs(request.get_header_value("Cookie", i));
    std::string pair;
    while (std::getline(pairs, pair, ';')) {
      const auto start = pair.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      const auto equals = pair.find('=', start);
      // In " b=2" start is 1 and equals is 2, so exactly "b" is compared with the name. The first
      // match wins, and "t=x=y" gives "x=y".
      if (equals != std::string::npos && pair.compare(start, equals - start, name) == 0) {
        return pair.substr(equals + 1);
      }
    }
  }
  return {};
}

std::string htmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void logLine(const std::string &line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "demo_service: " << line << std::endl;
}

}  // namespace demo

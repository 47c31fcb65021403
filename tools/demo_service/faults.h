#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Faults that tests and developers switch on at run time (admin endpoint or
// --fault) to drive the client through its failure branches: added latency,
// error statuses (401 storms, 5xx), HTML or malformed bodies, dropped
// connections, odd "set-cookie" headers and answers of other shapes (a
// given JSON body, or the real answer without one of its keys), each for a
// path and method.
namespace demo {

using Json = nlohmann::ordered_json;

enum class FaultKind {
  delay,          // only the added latency; the request is then served normally
  status,         // the given status with {"detail": code} (or an empty body without code)
  html,           // an HTML error page
  malformedJson,  // a JSON content type with a truncated body
  invalidUtf8,    // a JSON body holding bytes that are not UTF-8
  empty,          // the status with no body at all
  drop,           // the connection is closed after the headers, before the body
  setCookie,      // the request is served, its "set-cookie" header rewritten
  charset,        // the status with the rule's body bytes, labelled with its character set
  json,           // the status (200 by default) with the rule's "body" as the JSON answer
  omitField,      // the request is served, the key "field" removed from its JSON answer
};

struct FaultRule {
  int id = 0;
  std::string method;  // empty: any method
  std::string path;    // exact path, or a prefix when it ends with "*"
  FaultKind kind = FaultKind::delay;
  int status = 0;
  std::string code;
  std::chrono::milliseconds delay{0};
  std::string cookieVariant;
  std::string charset;  // the label of a charset rule's content type
  std::string rawBody;  // the body bytes of a charset rule
  Json body;          // the answer of a json rule
  std::string field;  // the key an omit_field rule removes
  int remaining = -1;  // requests still affected; -1: until cleared

  bool matches(const std::string &requestMethod, const std::string &requestPath) const;
  Json toJson() const;
};

// What to do with one request, collected from every matching rule.
struct FaultPlan {
  std::chrono::milliseconds delay{0};
  std::optional<FaultRule> response;  // first matching rule that answers instead of the service
  std::string cookieVariant;
  std::string omittedField;
};

class FaultBoard {
 public:
  // Adds a rule from its JSON form; throws std::invalid_argument naming the problem.
  FaultRule add(const Json &request);
  // Same from the command-line form "path=/api/v1/me,kind=status,status=503,count=2".
  FaultRule addFromText(const std::string &rule);
  void clear();
  Json list() const;

  void setRefuseRefresh(bool refuse);
  bool refuseRefresh() const;

  // Rules that match use up one of their remaining requests.
  FaultPlan planFor(const std::string &method, const std::string &path);

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  int nextId_ = 1;
  bool refuseRefresh_ = false;
};

// Rewrites a "set-cookie" value into one of the variants the client must cope with.
// Returns the header values to send (none, one or two).
std::vector<std::string> cookieVariant(const std::string &variant, const std::string &original);
bool isKnownCookieVariant(const std::string &variant);

}  // namespace demo

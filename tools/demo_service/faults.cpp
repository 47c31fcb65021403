/*
 * Keeps a list of rules that make the service misbehave on chosen requests, for trying out client
 * error handling. Rules arrive as JSON through add or as key=value text through addFromText, which
 * feeds add. For each request planFor merges the matching rules into one FaultPlan and uses up
 * their counts. The rules, the next id and the refresh switch are shared between threads under
 * mutex_.
 */
#include "faults.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace demo {
namespace {

// Read in both directions, by kindNamed and kindName. A kind without a row here cannot be
// requested and would be listed as "delay".
constexpr std::array<std::pair<const char *, FaultKind>, 11> kKinds = {{
    {"delay", FaultKind::delay},
    {"status", FaultKind::status},
    {"html", FaultKind::html},
    {"malformed_json", FaultKind::malformedJson},
    {"invalid_utf8", FaultKind::invalidUtf8},
    {"empty", FaultKind::empty},
    {"drop", FaultKind::drop},
    {"set_cookie", FaultKind::setCookie},
    {"charset", FaultKind::charset},
    {"json", FaultKind::json},
    {"omit_field", FaultKind::omitField},
}};

// Each name has its own branch in cookieVariant, so the two must be kept in step.
constexpr std::array<const char *, 6> kCookieVariants = {"none", "no_equals", "leading_equals", "trailing_equals",
                                                         "multiple", "foreign_name"};

FaultKind kindNamed(const std::string &name) {
  for (const auto &[text, kind] : kKinds) {
    if (name == text) return kind;
  }
  throw std::invalid_argument("unknown fault kind \"" + name + "\"");
}

const char *kindName(FaultKind kind) {
  for (const auto &[text, value] : kKinds) {
    if (value == kind) return text;
  }
  return "delay";
}

// Used when a rule gives no status of its own.
int defaultStatus(FaultKind kind) {
  switch (kind) {
    case FaultKind::status: return 503;
    case FaultKind::html: return 502;
    default: return 200;
  }
}

// Accepts digits in a string as well as JSON integers, because addFromText makes every value a
// string. A missing or null field gives the fallback, which is not range-checked; the "count"
// field relies on that for its -1.
int integerField(const Json &rule, const char *key, int fallback, int low, int high) {
  const auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return fallback;
  int value = 0;
  if (it->is_number_integer()) {
    value = it->get<int>();
  } else if (it->is_string()) {
    std::size_t used = 0;
    try {
      value = std::stoi(it->get<std::string>(), &used);
    } catch (const std::exception &) {
      used = 0;
    }
    // stoi stops at the first character it cannot use, so "12x" gives used = 2 against a size of 3
    // and is refused. The catch sets used to 0 for text without a number or out of int range.
    if (used == 0 || used != it->get<std::string>().size()) {
      throw std::invalid_argument(std::string(key) + " must be an integer");
    }
  } else {
    throw std::invalid_argument(std::string(key) + " must be an integer");
  }
  if (value < low || value > high) {
    throw std::invalid_argument(std::string(key) + " must be between " + std::to_string(low) + " and " +
                                std::to_string(high));
  }
  return value;
}

std::string textField(const Json &rule, const char *key) {
  const auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
  return it->get<std::string>();
}

// Pairs of hex digits to bytes; anything else is refused.
std::string bytesFromHex(const std::string &hex) {
  const auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("body_hex must have an even number of digits");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) throw std::invalid_argument("body_hex must be hex digits");
    // For example "c3" gives 12 * 16 + 3 = 195, the byte 0xc3.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The label goes into a header, so only the characters of registered names.
bool isCharsetLabel(const std::string &label) {
  // isalnum is undefined for negative values, hence unsigned char. Line breaks fail the test, so a
  // label cannot start a new header.
  return !label.empty() && std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

}  // namespace

bool FaultRule::matches(const std::string &requestMethod, const std::string &requestPath) const {
  if (!method.empty() && method != requestMethod) return false;
  if (!path.empty() && path.back() == '*') return requestPath.rfind(path.substr(0, path.size() - 1), 0) == 0;
  return path == requestPath;
}

Json FaultRule::toJson() const {
  Json json = {{"id", id}, {"path", path}, {"method", method.empty() ? Json() : Json(method)}, {"kind", kindName(kind)}};
  if (status != 0) json["status"] = status;
  if (!code.empty()) json["code"] = code;
  if (delay.count() > 0) json["delay_ms"] = delay.count();
  if (!cookieVariant.empty()) json["cookie"] = cookieVariant;
  if (!charset.empty()) json["charset"] = charset;
  if (kind == FaultKind::json) json["body"] = body;
  if (!field.empty()) json["field"] = field;
  // Null stands for a rule without a limit; otherwise this is the number of uses left, not the
  // number first asked for.
  json["count"] = remaining < 0 ? Json() : Json(remaining);
  return json;
}

// Checks everything before taking the lock, so a refused request leaves the board unchanged and
// parsing does not hold up other threads.
FaultRule FaultBoard::add(const Json &request) {
  if (!request.is_object()) throw std::invalid_argument("a fault must be a JSON object");
  static const std::array<const char *, 12> kKeys = {"path", "method", "kind", "status", "code", "delay_ms",
                                                     "count", "cookie", "body", "field", "charset", "body_hex"};
  for (const auto &[key, value] : request.items()) {
    // Refusing unknown keys keeps a misspelt "method" or "count" from silently creating a broader
    // rule than intended.
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      throw std::invalid_argument("unknown fault key \"" + key + "\"");
    }
  }
  FaultRule rule;
  rule.path = textField(request, "path");
  if (rule.path.empty() || rule.path.front() != '/') throw std::invalid_argument("path must start with /");
  rule.method = textField(request, "method");
  // Matching compares exact text, so "get" is stored as "GET".
  std::transform(rule.method.begin(), rule.method.end(), rule.method.begin(), [](unsigned char c) { return std::toupper(c); });
  // Only an absent kind means delay. An explicit null reads as empty text, which kindNamed
  // refuses.
  rule.kind = kindNamed(request.contains("kind") ? textField(request, "kind") : std::string("delay"));
  rule.status = integerField(request, "status", defaultStatus(rule.kind), 100, 599);
  rule.code = textField(request, "code");
  rule.delay = std::chrono::milliseconds(integerField(request, "delay_ms", 0, 0, 600000));
  // The fallback -1 means unlimited. It lies outside the accepted range, so it comes only from
  // leaving count out or null.
  rule.remaining = integerField(request, "count", -1, 1, 1000000);
  rule.cookieVariant = textField(request, "cookie");
  if (rule.kind == FaultKind::setCookie && !isKnownCookieVariant(rule.cookieVariant)) {
    throw std::invalid_argument("cookie must name a set-cookie variant");
  }
  // A pure delay of zero would have no effect, so it is refused.
  if (rule.kind == FaultKind::delay && rule.delay.count() == 0) throw std::invalid_argument("delay needs delay_ms");
  rule.charset = textField(request, "charset");
  rule.rawBody = bytesFromHex(textField(request, "body_hex"));
  if (rule.kind == FaultKind::charset && !isCharsetLabel(rule.charset)) {
    throw std::invalid_argument("charset needs a character set label");
  }
  if (rule.kind == FaultKind::json) {
    if (!request.contains("body")) throw std::invalid_argument("json needs body");
    rule.body = request.at("body");
  }
  rule.field = textField(request, "field");
  if (rule.kind == FaultKind::omitField && rule.field.empty()) throw std::invalid_argument("omit_field needs field");
  std::lock_guard lock(mutex_);
  // Id and position are assigned under one lock, so list order follows id order. planFor depends
  // on that order when rules compete.
  rule.id = nextId_++;
  rules_.push_back(rule);
  return rule;
}

FaultRule FaultBoard::addFromText(const std::string &rule) {
  Json json = Json::object();
  std::istringstream parts(rule);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const auto equals = part.find('=');
    if (equals == std::string::npos || equals == 0) throw std::invalid_argument("expected key=value in \"" + part + "\"");
    json[part.substr(0, equals)] = part.substr(equals + 1);
  }
  return add(json);
}

// Resets the refresh switch as well, but not nextId_, so ids are not reused after a clear.
void FaultBoard::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  refuseRefresh_ = false;
}

Json FaultBoard::list() const {
  std::lock_guard lock(mutex_);
  Json items = Json::array();
  for (const auto &rule : rules_) items.push_back(rule.toJson());
  return Json{{"faults", items}, {"refuse_refresh", refuseRefresh_}};
}

void FaultBoard::setRefuseRefresh(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseRefresh_ = refuse;
}

bool FaultBoard::refuseRefresh() const {
  std::lock_guard lock(mutex_);
  return refuseRefresh_;
}

// Each call consumes uses, so it should run once per request. Matching, counting and removal share
// one lock, so a rule with count 1 cannot be applied to two simultaneous requests.
FaultPlan FaultBoard::planFor(const std::string &method, const std::string &path) {
  std::lock_guard lock(mutex_);
  FaultPlan plan;
  for (auto &rule : rules_) {
    if (!rule.matches(method, path)) continue;
    // These three kinds modify a normal answer; the others replace it, and a plan can hold only
    // one replacement.
    const bool answers =
        rule.kind != FaultKind::delay && rule.kind != FaultKind::setCookie && rule.kind != FaultKind::omitField;
    // A later answering rule waits until the earlier one is used up.
    if (answers && plan.response) continue;
    // Delays add up, whatever the kind: a 200 ms delay rule and a status rule with 300 ms give 500
    // ms.
    plan.delay += rule.delay;
    // Stores a copy, so the plan stays usable after the rule is removed below.
    if (answers) plan.response = rule;
    if (rule.kind == FaultKind::setCookie && plan.cookieVariant.empty()) plan.cookieVariant = rule.cookieVariant;
    if (rule.kind == FaultKind::omitField && plan.omittedField.empty()) plan.omittedField = rule.field;
    // Unlimited rules stay at -1 and never reach the zero that marks a rule for removal.
    if (rule.remaining > 0) --rule.remaining;
  }
  // Done after the loop, since erasing inside it would invalidate the iteration.
  std::erase_if(rules_, [](const FaultRule &rule) { return rule.remaining == 0; });
  return plan;
}

bool isKnownCookieVariant(const std::string &variant) {
  return std::find(kCookieVariants.begin(), kCookieVariants.end(), variant) != kCookieVariants.end();
}

// Returns the Set-Cookie values to send in place of the original. From "a=b; Path=/", "no_equals"
// makes "ab; Path=/", "leading_equals" makes "=b; Path=/" and "trailing_equals" makes "a=;
// Path=/". An empty list means no cookie, and an unknown variant returns the original unchanged.
std::vector<std::string> cookieVariant(const std::string &variant, const std::string &original) {
  const auto semicolon = original.find(';');
  // Without a semicolon the position is npos, and substr then takes the whole text.
  const std::string pair = original.substr(0, semicolon);
  const std::string attributes = semicolon == std::string::npos ? std::string() : original.substr(semicolon);
  const auto equals = pair.find('=');
  const std::string name = pair.substr(0, equals);
  const std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
  if (variant == "none") return {};
  if (variant == "no_equals") return {name + value + attributes};
  if (variant == "leading_equals") return {"=" + value + attributes};
  if (variant == "trailing_equals") return {name + "=" + attributes};
  if (variant == "multiple") return {original, "quorix_theme=dark; Path=/; Secure"};
  if (variant == "foreign_name") return {"quorix_other=" + value + attributes};
  return {original};
}

}  // namespace demo

/*
 * Checks a runtime configuration document against a hand-written table of option rules and lists
 * what breaks them as readable "path: problem" strings. Checker walks the JSON from the root,
 * looks up the rules for the object type at hand, tests the keys against them and descends into
 * nested objects. After the keys of an object it runs the rules that tie keys together. A second
 * pass over the whole document then collects the outbound and DNS server tags and tests the
 * references to them. Problems are gathered in one shared list and do not stop the walk, so one
 * run can report several.
 */
#include "runtime_option_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace quorix::testing {

namespace {

using Json = nlohmann::json;

// Picks the case in Checker::checkValue that tests a value. That switch has no default, so a kind
// added here without a case there would let its values pass untested.
enum class Kind {
    string,
    boolean,
    uint16,
    uint32,
    integer,
    duration,  // Go duration text: "3m", "1h30m", "500ms"
    list,      // a list of strings
    listable,  // a list of strings, or one string for a list of one
    headers,   // HTTP headers: name to a string or a list of strings
    ports,     // a port, or a list of ports
    object,    // an object of the type named by `type`
    objects,   // a list of such objects
};

// One allowed key of one object type. The helpers below fill the fields in declaration order, so
// reordering them means changing the helpers too.
struct KeyRule {
    std::string key;
    Kind kind;
    std::string type;                 // object and objects: the object type
    std::vector<std::string> values;  // when not empty, the only values the runtime knows
    // Asks for presence alone: a key holding null counts as present here and is then reported by
    // its kind check instead.
    bool required;
};

// Rules start out optional; wrap one in required() to demand the key.
KeyRule option(std::string key, Kind kind) {
    return KeyRule{std::move(key), kind, {}, {}, false};
}

// The value list is looked at for Kind::string and no other kind, which is why this helper fixes
// the kind. The match is exact, letter case included.
KeyRule oneOf(std::string key, std::vector<std::string> values) {
    return KeyRule{std::move(key), Kind::string, {}, std::move(values), false};
}

// The type has to be a key of ruleTable(), or one of the polymorphic names below; with anything
// else checkObject finds no rules and reports valid objects.
KeyRule child(std::string key, std::string type) {
    return KeyRule{std::move(key), Kind::object, std::move(type), {}, false};
}

KeyRule children(std::string key, std::string type) {
    return KeyRule{std::move(key), Kind::objects, std::move(type), {}, false};
}

// Takes its rule by value and hands it back changed, so it can wrap the other helpers, as in
// required(oneOf("method", ...)).
KeyRule required(KeyRule rule) {
    rule.required = true;
    return rule;
}

// Objects whose "type" picks their rules: "outbound" with type "vless" is
// checked against "outbound/vless".
const std::set<std::string> polymorphicTypes{"inbound", "outbound", "dns server", "transport"};

// Values are compared exactly, so "chrome" passes and "Chrome" is reported.
const std::vector<std::string> utlsFingerprints{
    "", "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random", "randomized",
    "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq", "chrome_pq_psk"};
// Names starting with "2022-" also get their password checked in Checker::shadowsocks, which
// expects 32-byte keys for them except for the one 16-byte method it names. A new method of that
// family has to fit that choice.
const std::vector<std::string> shadowsocksMethods{
    "none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
    "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5",
    "chacha20-ietf", "xchacha20", "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"};
const std::vector<std::string> tlsVersions{"1.0", "1.1", "1.2", "1.3"};
const std::vector<std::string> networks{"tcp", "udp"};

// The keys every node outbound has: the server and how its name is resolved.
std::vector<KeyRule> nodeOutbound(std::vector<KeyRule> own) {
    // "type" has to be listed although checkObject has already used it to pick these rules: a key
    // that is present but not in the list is reported as unknown.
    std::vector<KeyRule> keys{required(option("type", Kind::string)), required(option("tag", Kind::string)),
                              required(option("server", Kind::string)), required(option("server_port", Kind::uint16)),
                              option("domain_resolver", Kind::string)};
    // `own` is a by-value copy, so its rules can be moved out. The shared keys come first, and
    // checkObject takes the first rule with a matching key, so repeating one of them in `own`
    // would have no effect on how its value is checked.
    keys.insert(keys.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    return keys;
}

// Maps an object type to its complete list of keys. Types in polymorphicTypes have one entry per
// variant, such as "transport/ws"; the others are looked up by their plain name. Leaving a key out
// is how an option is forbidden.
const std::map<std::string, std::vector<KeyRule>>& ruleTable() {
    // Built once, on the first call, and copies the value lists defined above. A call from another
    // file's static initializer could run before those lists exist.
    static const std::map<std::string, std::vector<KeyRule>> table{
        {"document",
         {child("log", "log"), child("dns", "dns"), children("inbounds", "inbound"), children("outbounds", "outbound"),
          child("route", "route"), child("experimental", "experimental")}},
        // No "output": the helper refuses it (the runtime runs as root).
        {"log",
         {option("disabled", Kind::boolean),
          oneOf("level", {"trace", "debug", "info", "warn", "error", "fatal", "panic"}),
          option("timestamp", Kind::boolean)}},
        {"dns",
         {children("servers", "dns server"), option("final", Kind::string),
          oneOf("strategy", {"prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"}),
          option("disable_cache", Kind::boolean), option("disable_expire", Kind::boolean),
          option("independent_cache", Kind::boolean), option("reverse_mapping", Kind::boolean)}},
        {"dns server/local", {required(option("type", Kind::string)), required(option("tag", Kind::string))}},
        {"dns server/https",
         {required(option("type", Kind::string)), required(option("tag", Kind::string)),
          required(option("server", Kind::string)), option("server_port", Kind::uint16), option("path", Kind::string),
          option("headers", Kind::headers), child("tls", "tls"), option("detour", Kind::string),
          option("domain_resolver", Kind::string)}},
        {"inbound/tun",
         {required(option("type", Kind::string)), option("tag", Kind::string), option("interface_name", Kind::string),
          option("address", Kind::listable), option("mtu", Kind::uint32), option("auto_route", Kind::boolean),
          option("strict_route", Kind::boolean), oneOf("stack", {"system", "gvisor", "mixed"}),
          option("include_package", Kind::listable), option("exclude_package", Kind::listable)}},
        {"outbound/vless",
         nodeOutbound({required(option("uuid", Kind::string)), oneOf("flow", {"", "xtls-rprx-vision"}), child("tls", "tls"),
                       child("transport", "transport"), oneOf("packet_encoding", {"", "packetaddr", "xudp"})})},
        {"outbound/vmess",
         nodeOutbound({required(option("uuid", Kind::string)),
                       oneOf("security", {"auto", "none", "zero", "aes-128-cfb", "aes-128-gcm", "chacha20-poly1305"}),
                       option("alter_id", Kind::integer), option("global_padding", Kind::boolean),
                       option("authenticated_length", Kind::boolean), child("tls", "tls"), child("transport", "transport"),
                       oneOf("packet_encoding", {"", "packetaddr", "xudp"})})},
        {"outbound/trojan",
         nodeOutbound({required(option("password", Kind::string)), child("tls", "tls"), child("transport", "transport")})},
        {"outbound/shadowsocks",
         nodeOutbound({required(oneOf("method", shadowsocksMethods)), required(option("password", Kind::string)),
                       oneOf("plugin", {"obfs-local", "v2ray-plugin"}), option("plugin_opts", Kind::string),
                       oneOf("network", networks), option("udp_over_tcp", Kind::boolean)})},
        {"outbound/hysteria2",
         nodeOutbound({option("server_ports", Kind::listable), option("hop_interval", Kind::duration),
                       option("up_mbps", Kind::integer), option("down_mbps", Kind::integer),
                       child("obfs", "hysteria2 obfs"), option("password", Kind::string), oneOf("network", networks),
                       child("tls", "tls"), option("brutal_debug", Kind::boolean)})},
        {"outbound/tuic",
         nodeOutbound({required(option("uuid", Kind::string)), option("password", Kind::string),
                       oneOf("congestion_control", {"cubic", "new_reno", "bbr"}), oneOf("udp_relay_mode", {"native", "quic"}),
                       option("udp_over_stream", Kind::boolean), option("zero_rtt_handshake", Kind::boolean),
                       option("heartbeat", Kind::duration), oneOf("network", networks), child("tls", "tls")})},
        {"outbound/block", {required(option("type", Kind::string)), required(option("tag", Kind::string))}},
        {"outbound/direct", {required(option("type", Kind::string)), required(option("tag", Kind::string))}},
        {"outbound/urltest",
         {required(option("type", Kind::string)), required(option("tag", Kind::string)),
          required(option("outbounds", Kind::list)), option("url", Kind::string), option("interval", Kind::duration),
          option("tolerance", Kind::uint16), option("idle_timeout", Kind::duration),
          option("interrupt_exist_connections", Kind::boolean)}},
        {"outbound/selector",
         {required(option("type", Kind::string)), required(option("tag", Kind::string)),
          required(option("outbounds", Kind::list)), option("default", Kind::string),
          option("interrupt_exist_connections", Kind::boolean)}},
        // No certificate_path, key paths or ECH key paths: the runtime would
        // read those files as root, and the helper refuses them.
        {"tls",
         {option("enabled", Kind::boolean), option("disable_sni", Kind::boolean), option("server_name", Kind::string),
          option("insecure", Kind::boolean), option("alpn", Kind::listable), oneOf("min_version", tlsVersions),
          oneOf("max_version", tlsVersions), option("cipher_suites", Kind::listable),
          option("certificate", Kind::listable), child("ech", "ech"), child("utls", "utls"),
          child("reality", "reality")}},
        {"utls", {option("enabled", Kind::boolean), oneOf("fingerprint", utlsFingerprints)}},
        {"reality",
         {option("enabled", Kind::boolean), option("public_key", Kind::string), option("short_id", Kind::string)}},
        {"ech", {option("enabled", Kind::boolean), option("config", Kind::listable)}},
        {"hysteria2 obfs", {required(oneOf("type", {"salamander"})), required(option("password", Kind::string))}},
        {"transport/http",
         {required(option("type", Kind::string)), option("host", Kind::listable), option("path", Kind::string),
          option("method", Kind::string), option("headers", Kind::headers), option("idle_timeout", Kind::duration),
          option("ping_timeout", Kind::duration)}},
        {"transport/ws",
         {required(option("type", Kind::string)), option("path", Kind::string), option("headers", Kind::headers),
          option("max_early_data", Kind::uint32), option("early_data_header_name", Kind::string)}},
        {"transport/quic", {required(option("type", Kind::string))}},
        {"transport/grpc",
         {required(option("type", Kind::string)), option("service_name", Kind::string),
          option("idle_timeout", Kind::duration), option("ping_timeout", Kind::duration),
          option("permit_without_stream", Kind::boolean)}},
        {"transport/httpupgrade",
         {required(option("type", Kind::string)), option("host", Kind::string), option("path", Kind::string),
          option("headers", Kind::headers)}},
        {"route",
         {children("rules", "route rule"), option("final", Kind::string), option("auto_detect_interface", Kind::boolean),
          option("default_domain_resolver", Kind::string)}},
        {"route rule",
         {option("port", Kind::ports), option("domain", Kind::listable), option("domain_suffix", Kind::listable),
          oneOf("action", {"route", "route-options", "reject", "hijack-dns", "sniff", "resolve"}),
          option("outbound", Kind::string)}},
        // No cache_file: the helper refuses it (a file written as root).
        {"experimental", {child("clash_api", "clash api")}},
        // No external_ui: the helper refuses it.
        {"clash api", {option("external_controller", Kind::string), option("secret", Kind::string)}},
    };
    return table;
}

// The conditions a route rule can match on; a rule with none of them, or
// with only empty ones, matches every connection.
const std::set<std::string> routeRuleConditions{"port", "domain", "domain_suffix"};

// Compares plain ASCII ranges, so the answer does not depend on the locale, and a byte above 127
// is simply no match. The standard isxdigit has undefined behaviour for a negative char.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlphanumeric(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The library can hold the same non-negative number as signed or unsigned: parsed text gives
// unsigned, a C++ int gives signed. Both forms have to be accepted. Floating-point numbers fail,
// so 443 passes and 443.0 does not.
bool isUnsignedUpTo(const Json& value, std::uint64_t maximum) {
    // Has to come first, because is_number_integer() is true for unsigned values too, and a value
    // above the signed 64-bit maximum would turn negative in the branch below.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= maximum;
    }
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        // The sign is tested before the cast; otherwise -1 would become a huge unsigned number. It
        // would still fail these limits, but not a limit of the full 64-bit range.
        return number >= 0 && static_cast<std::uint64_t>(number) <= maximum;
    }
    return false;
}

// An empty list passes. Where a list must have members, as in urltest and selector groups,
// crossChecks tests that separately.
bool isStringList(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

// Go's duration text as the runtime reads it (with "d" for days): number
// and unit pairs such as "1h30m" or "2.5s", or a bare "0".
bool isDuration(std::string_view text) {
    // The one number accepted without a unit; "30" fails below because no unit follows it.
    if (text == "0") {
        return true;
    }
    if (text.empty()) {
        return false;
    }
    // Longer units first, so that "ms" is not read as "m".
    static constexpr std::array<std::string_view, 9> units{"ns", "us", "\u00b5s", "\u03bcs", "ms", "s", "m", "h", "d"};
    // Each round removes one number and its unit, so the loop ends. For "1h30m" it takes "1" and
    // "h", then "30" and "m", and the text is used up.
    while (!text.empty()) {
        std::size_t length = 0;
        bool digits = false;
        bool point = false;
        // Stops at a second point, so in "1.5.2s" the number is "1.5" and the rest, ".2s", starts
        // with no unit and fails.
        while (length < text.size() && (isDigit(text[length]) || (text[length] == '.' && !point))) {
            digits = digits || isDigit(text[length]);
            point = point || text[length] == '.';
            ++length;
        }
        // Without a digit there is no number: this rejects a lone "." and text that starts with a
        // unit, such as "ms".
        if (!digits) {
            return false;
        }
        text.remove_prefix(length);
        // Compares the start of the remaining text with the units in list order. In "500ms" the
        // unit "ms" is tried before "m"; the other way round, "s" would be left over and fail for
        // want of digits.
        const auto unit = std::find_if(units.begin(), units.end(), [text](std::string_view u) { return text.substr(0, u.size()) == u; });
        if (unit == units.end()) {
            return false;
        }
        text.remove_prefix(unit->size());
    }
    return true;
}

// 32 hex digits, plain or grouped 8-4-4-4-12, either also in braces or
// after "urn:uuid:": what the runtime reads as a TUIC id.
bool isUuid(std::string_view text) {
    // The braces and the "urn:uuid:" prefix are alternatives: once braces are stripped, a prefix
    // inside them is left in place and makes the length wrong.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    } else if (text.substr(0, 9) == "urn:uuid:") {
        text.remove_prefix(9);
    }
    if (text.size() == 32) {
        return std::all_of(text.begin(), text.end(), isHexDigit);
    }
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Follows from the 8-4-4-4-12 grouping: the first dash is at index 8, the next at 8 + 1 +
        // 4 = 13, then 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Works in both directions: a dash position must hold a dash, and a dash anywhere else is
        // an error.
        if (dash != (text[i] == '-') || (!dash && !isHexDigit(text[i]))) {
            return false;
        }
    }
    return true;
}

// Padded standard Base64 of exactly byteCount bytes.
bool isPaddedBase64(std::string_view text, std::size_t byteCount) {
    // The number of characters that carry data, rounded up to whole 6-bit groups; the rest of the
    // text must be "=". For 16 bytes that is 133 / 6 = 22 of 24 characters, for 32 bytes 261 / 6 =
    // 43 of 44.
    const std::size_t dataChars = (byteCount * 8 + 5) / 6;
    if (text.size() != (byteCount + 2) / 3 * 4) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool fits = i < dataChars ? isAlphanumeric(text[i]) || text[i] == '+' || text[i] == '/' : text[i] == '=';
        if (!fits) {
            return false;
        }
    }
    return true;
}

// The value of the first SIP003 option named key ("a=b;c", backslash
// escapes), empty for a bare key.
std::optional<std::string> sip003Option(std::string_view options, std::string_view key) {
    std::string name;
    std::string value;
    bool inValue = false;
    // Runs one step past the end, so that the end of the text closes the last option just as ";"
    // does. The body must test for that step before it reads options[i].
    for (std::size_t i = 0; i <= options.size(); ++i) {
        if (i == options.size() || options[i] == ';') {
            // Returns at the first match, so a later option of the same name is ignored:
            // "obfs=http;obfs=tls" gives "http" for "obfs".
            if (name == key) {
                return value;
            }
            name.clear();
            value.clear();
            inValue = false;
            continue;
        }
        char c = options[i];
        // An escaped character skips the tests for ";" and "=" and is taken literally. A backslash
        // at the very end has nothing to escape and is kept as it is.
        if (c == '\\' && i + 1 < options.size()) {
            c = options[++i];
        } else if (c == '=' && !inValue) {
            inValue = true;
            continue;
        }
        (inValue ? value : name).push_back(c);
    }
    return std::nullopt;
}

// A parent that is no object, a missing key and a value of another type all give nullopt. The
// cross checks rely on this, because they also run on objects whose keys have already failed.
std::optional<std::string> stringAt(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The pointer leads into the caller's JSON, so it is good for as long as that value lives and is
// not changed. Nothing is copied.
const Json* objectAt(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Accepts null so that the result of objectAt can be passed straight in. A section that is
// missing, or lacks a boolean "enabled", counts as disabled.
bool isEnabled(const Json* object) {
    if (object == nullptr) {
        return false;
    }
    const auto found = object->find("enabled");
    return found != object->end() && found->is_boolean() && found->get<bool>();
}

// Builds paths such as "outbounds[0].tls.utls" together with itemPath. Keys of the document itself
// get no leading dot, because its own path is empty.
std::string keyPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string itemPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Collects problems instead of throwing. checkObject and checkValue call each other, so the depth
// of the recursion follows the nesting of the document, limited by the nesting the table
// describes.
class Checker {
public:
    std::vector<std::string> violations;

    // Checks one object and what lies below it. A value that is no object, or whose rules cannot
    // be found, gives one violation and is not looked into further.
    void checkObject(const Json& value, const std::string& type, const std::string& path) {
        if (!value.is_object()) {
            add(path, "is not an object");
            return;
        }
        std::string resolved = type;
        if (polymorphicTypes.count(type) != 0) {
            const std::optional<std::string> own = stringAt(value, "type");
            if (!own) {
                add(keyPath(path, "type"), "is missing");
                return;
            }
            // An outbound with type "vless" becomes "outbound/vless", which is both the table key
            // and the name crossChecks tests for.
            resolved = type + "/" + *own;
        }
        const auto rules = ruleTable().find(resolved);
        if (rules == ruleTable().end()) {
            add(keyPath(path, "type"), "names no " + type + " type of the table");
            return;
        }
        // Present keys are checked first and absent ones in the loop after it, since each loop can
        // see just one side. nlohmann::json keeps object keys sorted, so the violations come out
        // in the same order whatever the order in the source text.
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto rule = std::find_if(rules->second.begin(), rules->second.end(),
                                           [&it](const KeyRule& r) { return r.key == it.key(); });
            if (rule == rules->second.end()) {
                add(keyPath(path, it.key()), "is no option of " + resolved);
            } else {
                checkValue(it.value(), *rule, keyPath(path, it.key()));
            }
        }
        for (const KeyRule& rule : rules->second) {
            if (rule.required && !value.contains(rule.key)) {
                add(keyPath(path, rule.key), "is required");
            }
        }
        // Runs even when keys of this object have failed, so the checks there must cope with
        // missing and mistyped values. What is certain by now is that `value` is an object.
        crossChecks(resolved, value, path);
    }

private:
    void add(const std::string& path, const std::string& what) {
        violations.push_back((path.empty() ? std::string("document") : path) + ": " + what);
    }

    // Tests one value against the kind of its rule. A wrong number, for example port 70000 in the
    // first outbound, gives "outbounds[0].server_port: 70000 is not a 16-bit unsigned number".
    void checkValue(const Json& value, const KeyRule& rule, const std::string& path) {
        switch (rule.kind) {
        case Kind::string:
            if (!value.is_string()) {
                add(path, "is not a string");
            } else {
                checkKnown(value, rule, path);
            }
            break;
        case Kind::boolean:
            if (!value.is_boolean()) {
                add(path, "is not a boolean");
            }
            break;
        case Kind::uint16:
            if (!isUnsignedUpTo(value, 65535)) {
                add(path, value.dump() + " is not a 16-bit unsigned number");
            }
            break;
        case Kind::uint32:
            if (!isUnsignedUpTo(value, 4294967295u)) {
                add(path, value.dump() + " is not a 32-bit unsigned number");
            }
            break;
        case Kind::integer:
            // True for signed and unsigned integers alike, with no limit on the range; negative
            // numbers pass.
            if (!value.is_number_integer()) {
                add(path, value.dump() + " is not an integer");
            }
            break;
        case Kind::duration:
            // The order matters: get<std::string>() throws on a value that is no string.
            if (!value.is_string() || !isDuration(value.get<std::string>())) {
                add(path, value.dump() + " is not a duration");
            }
            break;
        case Kind::list:
            if (!isStringList(value)) {
                add(path, "is not a list of strings");
            }
            break;
        case Kind::listable:
            if (!value.is_string() && !isStringList(value)) {
                add(path, "is neither a string nor a list of strings");
            }
            break;
        case Kind::headers:
            // Iterating over a JSON object yields its values, not its names, so the header names
            // themselves are not tested.
            if (!value.is_object() || !std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string() || isStringList(v); })) {
                add(path, "is not a header map");
            }
            break;
        case Kind::ports:
            if (!isUnsignedUpTo(value, 65535) &&
                !(value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return isUnsignedUpTo(v, 65535); }))) {
                add(path, "is neither a port nor a list of ports");
            }
            break;
        case Kind::object:
            // The nested type comes from the rule, not from the document; a polymorphic one is
            // narrowed by the object's own "type" inside checkObject.
            checkObject(value, rule.type, path);
            break;
        case Kind::objects:
            if (!value.is_array()) {
                add(path, "is not a list");
                break;
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                checkObject(value[i], rule.type, itemPath(path, i));
            }
            break;
        }
    }

    // Expects a string, which the caller has checked. A rule without a value list accepts whatever
    // string it gets.
    void checkKnown(const Json& value, const KeyRule& rule, const std::string& path) {
        if (!rule.values.empty() &&
            std::find(rule.values.begin(), rule.values.end(), value.get<std::string>()) == rule.values.end()) {
            add(path, value.dump() + " is not a value the runtime knows");
        }
    }

    // Rules between keys, and values the runtime checks when it builds the
    // outbound rather than when it reads the document.
    void crossChecks(const std::string& type, const Json& value, const std::string& path) {
        // Null when this object has no "tls" object. isEnabled treats that as disabled, so the
        // branches below test it before they use the pointer.
        const Json* tls = objectAt(value, "tls");
        if (type == "tls") {
            const Json* reality = objectAt(value, "reality");
            if (isEnabled(reality) && !isEnabled(objectAt(value, "utls"))) {
                add(keyPath(path, "reality"), "needs utls enabled");
            }
        } else if (type == "reality") {
            const std::string publicKey = stringAt(value, "public_key").value_or("");
            // 32 bytes are 256 bits, which take 43 characters of 6 bits without padding. The
            // URL-safe alphabet has "-" and "_" where the standard one has "+" and "/". The key is
            // tested for an enabled section only, the short id below in either case.
            if (isEnabled(&value) && (publicKey.size() != 43 || !std::all_of(publicKey.begin(), publicKey.end(), [](char c) {
                                          return isAlphanumeric(c) || c == '-' || c == '_';
                                      }))) {
                add(keyPath(path, "public_key"), "is not 32 bytes in unpadded URL-safe Base64");
            }
            const std::string shortId = stringAt(value, "short_id").value_or("");
            // Two hex digits make a byte, so the length must be even and at most 16. A section
            // without a short id passes.
            if (shortId.size() > 16 || shortId.size() % 2 != 0 || !std::all_of(shortId.begin(), shortId.end(), isHexDigit)) {
                add(keyPath(path, "short_id"), "is not hex of at most 8 bytes");
            }
        } else if (type == "outbound/tuic" || type == "outbound/hysteria2") {
            if (!isEnabled(tls)) {
                add(keyPath(path, "tls"), "must be enabled: QUIC runs over TLS");
            } else if (tls->contains("utls") || tls->contains("reality")) {
                add(keyPath(path, "tls"), "has uTLS or REALITY, which cannot dial QUIC");
            }
            if (type == "outbound/tuic" && !isUuid(stringAt(value, "uuid").value_or(""))) {
                add(keyPath(path, "uuid"), "is not a UUID");
            }
        } else if (type == "outbound/vless" || type == "outbound/vmess" || type == "outbound/trojan") {
            // value() returns the default when the key is absent, so an outbound without a
            // transport gives no type and passes. It throws on anything but an object, which
            // checkObject has ruled out.
            if (stringAt(value.value("transport", Json::object()), "type") == "quic" && !isEnabled(tls)) {
                add(keyPath(path, "transport"), "QUIC needs tls enabled");
            }
        } else if (type == "outbound/shadowsocks") {
            shadowsocks(value, path);
        } else if (type == "hysteria2 obfs") {
            if (stringAt(value, "password").value_or("").empty()) {
                add(keyPath(path, "password"), "is empty");
            }
        } else if (type == "outbound/urltest" || type == "outbound/selector") {
            // A group without "outbounds" is treated as an empty one and is therefore reported
            // twice, as required and as empty.
            const Json members = value.value("outbounds", Json::array());
            if (members.empty()) {
                add(keyPath(path, "outbounds"), "is empty");
            }
            const std::optional<std::string> chosen = stringAt(value, "default");
            // The name is wrapped in Json because the members are JSON values. With members "a"
            // and "b", a default of "c" is reported; a missing default is fine.
            if (chosen && std::find(members.begin(), members.end(), Json(*chosen)) == members.end()) {
                add(keyPath(path, "default"), "is not one of the group's outbounds");
            }
        } else if (type == "route rule") {
            routeRule(value, path);
        }
    }

    void shadowsocks(const Json& value, const std::string& path) {
        const std::string method = stringAt(value, "method").value_or("");
        // The key length in bytes, or 0 for methods whose password is free text. rfind with
        // position 0 tests whether the name starts with "2022-".
        const std::size_t keyBytes = method == "2022-blake3-aes-128-gcm" ? 16 : method.rfind("2022-", 0) == 0 ? 32 : 0;
        if (keyBytes != 0) {
            const std::string password = stringAt(value, "password").value_or("");
            std::size_t start = 0;
            // A password may hold several keys joined by colons, and each piece must decode to
            // keyBytes bytes. "key1:" fails, because the piece after the last colon is empty. The
            // loop ends at the first bad piece, so one password gives one violation.
            while (true) {
                const std::size_t colon = password.find(':', start);
                if (!isPaddedBase64(std::string_view(password).substr(start, colon == std::string::npos ? std::string::npos : colon - start), keyBytes)) {
                    add(keyPath(path, "password"), "is not keys of " + std::to_string(keyBytes) + " bytes in standard Base64");
                    break;
                }
                if (colon == std::string::npos) {
                    break;
                }
                start = colon + 1;
            }
        }
        const std::optional<std::string> plugin = stringAt(value, "plugin");
        const std::string options = stringAt(value, "plugin_opts").value_or("");
        if (!plugin && value.contains("plugin_opts")) {
            add(keyPath(path, "plugin_opts"), "without a plugin");
        }
        if (plugin == "obfs-local") {
            // A missing mode is accepted; just a mode that is given and unknown is reported.
            const std::optional<std::string> mode = sip003Option(options, "obfs");
            if (mode && *mode != "http" && *mode != "tls") {
                add(keyPath(path, "plugin_opts"), "names an obfs mode the runtime does not have");
            }
        } else if (plugin == "v2ray-plugin") {
            const std::optional<std::string> mode = sip003Option(options, "mode");
            if (mode && *mode != "websocket") {
                add(keyPath(path, "plugin_opts"), "names a v2ray-plugin mode the runtime does not have");
            }
            if (sip003Option(options, "cert")) {
                add(keyPath(path, "plugin_opts"), "names a certificate file");
            }
        }
    }

    void routeRule(const Json& value, const std::string& path) {
        bool condition = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Empty lists and empty strings do not restrict anything. Other values, such as the
            // number 443 for "port", count as filled in.
            const bool empty = it.value().is_array() ? it.value().empty() : it.value().is_string() && it.value().get<std::string>().empty();
            condition = condition || (routeRuleConditions.count(it.key()) != 0 && !empty);
        }
        if (!condition) {
            add(path, "has no condition, so it matches every connection");
        }
        // A rule that names no action is treated as "route" and therefore needs an outbound.
        const std::string action = stringAt(value, "action").value_or("route");
        if (action == "route" && !value.contains("outbound")) {
            add(path, "routes to no outbound");
        }
        if (action != "route" && value.contains("outbound")) {
            add(keyPath(path, "outbound"), "is no option of the " + action + " action");
        }
    }
};

// Tags must be unique per list, and every reference must name one.
void checkReferences(const Json& document, std::vector<std::string>& violations) {
    // Gathers the tags of one list and reports a repeated one at its later position: for "a", "b",
    // "a" in the outbounds the result is outbounds[2].tag: "a" is used twice. Entries without a
    // string tag are skipped.
    const auto tagsOf = [&violations](const Json* list, const std::string& path) {
        std::set<std::string> tags;
        if (list == nullptr || !list->is_array()) {
            return tags;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::optional<std::string> tag = stringAt((*list)[i], "tag");
            if (tag && !tags.insert(*tag).second) {
                violations.push_back(itemPath(path, i) + ".tag: \"" + *tag + "\" is used twice");
            }
        }
        return tags;
    };
    // The array counterpart of objectAt: null for a missing parent, a missing key or a value that
    // is no array, so absent sections can be passed through the code below.
    const auto listAt = [](const Json* object, const char* key) -> const Json* {
        if (object == nullptr || !object->is_object()) {
            return nullptr;
        }
        const auto found = object->find(key);
        return found != object->end() && found->is_array() ? &*found : nullptr;
    };
    const Json* dns = objectAt(document, "dns");
    const Json* route = objectAt(document, "route");
    const Json* outboundList = listAt(&document, "outbounds");
    const Json* serverList = listAt(dns, "servers");
    // Both sets are complete before the first reference is tested, so an entry may refer to one
    // that stands later in its list.
    const std::set<std::string> outbounds = tagsOf(outboundList, "outbounds");
    const std::set<std::string> servers = tagsOf(serverList, "dns.servers");

    // Tests one reference by key. An absent parent or key is no violation here; whether a key must
    // be present is the table's business.
    const auto expect = [&violations](const std::set<std::string>& tags, const Json* object, const char* key,
                                      const std::string& path, const char* what) {
        if (const std::optional<std::string> tag = object != nullptr ? stringAt(*object, key) : std::nullopt; tag && tags.count(*tag) == 0) {
            violations.push_back(keyPath(path, key) + ": \"" + *tag + "\" names no " + what);
        }
    };
    if (outboundList != nullptr) {
        for (std::size_t i = 0; i < outboundList->size(); ++i) {
            const Json& outbound = (*outboundList)[i];
            const std::string path = itemPath("outbounds", i);
            // Resolvers name DNS servers while detours and group members name outbounds, so the
            // right set has to be passed in: the same tag may exist in both lists.
            expect(servers, &outbound, "domain_resolver", path, "DNS server");
            const Json* members = listAt(&outbound, "outbounds");
            for (std::size_t m = 0; members != nullptr && m < members->size(); ++m) {
                // Members that are no strings are passed over here, as the walk has already
                // reported the list.
                if ((*members)[m].is_string() && outbounds.count((*members)[m].get<std::string>()) == 0) {
                    violations.push_back(itemPath(keyPath(path, "outbounds"), m) + ": names no outbound");
                }
            }
        }
    }
    if (serverList != nullptr) {
        for (std::size_t i = 0; i < serverList->size(); ++i) {
            const std::string path = itemPath("dns.servers", i);
            expect(outbounds, &(*serverList)[i], "detour", path, "outbound");
            expect(servers, &(*serverList)[i], "domain_resolver", path, "DNS server");
        }
    }
    expect(servers, dns, "final", "dns", "DNS server");
    expect(outbounds, route, "final", "route", "outbound");
    expect(servers, route, "default_domain_resolver", "route", "DNS server");
    const Json* rules = listAt(route, "rules");
    for (std::size_t i = 0; rules != nullptr && i < rules->size(); ++i) {
        expect(outbounds, &(*rules)[i], "outbound", itemPath("route.rules", i), "outbound");
    }
}

}  // namespace

// An empty result means that no rule was broken. No section is required, so an empty object
// passes. Problems found in the walk come first, broken references after them.
std::vector<std::string> RuntimeOptionViolations(const nlohmann::json& document) {
    Checker checker;
    checker.checkObject(document, "document", "");
    checkReferences(document, checker.violations);
    // The explicit move matters: returning a member of a local object would otherwise copy the
    // list.
    return std::move(checker.violations);
}

}  // namespace quorix::testing

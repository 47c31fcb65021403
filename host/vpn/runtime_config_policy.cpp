#include "runtime_config_policy.h"

#include "runtime_config_shape.h"
#include "secure_wipe.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorix::vpn {

namespace {

using Json = nlohmann::json;

// Deeper than any document the application writes (an outbound's TLS
// options sit five levels down), far below what would strain a stack.
constexpr int kMaxNesting = 16;

// The configuration carries node credentials and the control secret:
// zero every string of the parsed copy before the tree is freed.
void WipeStrings(Json& root) {
    std::vector<Json*> pending{&root};
    while (!pending.empty()) {
        Json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            WipeText(value.get_ref<std::string&>());
        } else if (value.is_structured()) {
            for (auto& child : value) pending.push_back(&child);
        }
    }
}

class ScopedJsonWipe {
public:
    explicit ScopedJsonWipe(Json& value) : _value(value) {}
    ~ScopedJsonWipe() { WipeStrings(_value); }
    ScopedJsonWipe(const ScopedJsonWipe&) = delete;
    ScopedJsonWipe& operator=(const ScopedJsonWipe&) = delete;

private:
    Json& _value;
};

// Builds the tree like the library's own reader, and on the way refuses
// what the tree could not show afterwards: a key written twice in one
// object, also when the two spellings differ only in letter case (the
// runtime would take the last one, the tree keeps one), and nesting deeper
// than the application ever writes. Each string the reader hands over is
// wiped from its buffer once the tree holds its copy.
class CheckingReader {
public:
    explicit CheckingReader(Json& root) : _tree(root, false) {}

    bool null() { return _tree.null(); }
    bool boolean(bool value) { return _tree.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return _tree.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return _tree.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return _tree.number_float(value, text);
    }
    bool string(Json::string_t& value) {
        const bool accepted = _tree.string(value);
        WipeText(value);
        return accepted;
    }
    bool binary(Json::binary_t& value) { return _tree.binary(value); }

    bool start_object(std::size_t size) {
        if (!enter()) return false;
        _keys.emplace_back();
        return _tree.start_object(size);
    }
    bool key(Json::string_t& key) {
        std::string folded = key;
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (!_keys.back().insert(std::move(folded)).second) {
            _refusal = kRefusedDuplicateKey;
            return false;
        }
        return _tree.key(key);
    }
    bool end_object() {
        _keys.pop_back();
        --_depth;
        return _tree.end_object();
    }
    bool start_array(std::size_t size) { return enter() && _tree.start_array(size); }
    bool end_array() {
        --_depth;
        return _tree.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& exception) {
        _tree.parse_error(position, token, exception);
        return false;
    }

    std::string_view refusal() const { return _refusal; }

private:
    bool enter() {
        if (++_depth <= kMaxNesting) return true;
        _refusal = kRefusedNesting;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> _tree;
    std::vector<std::unordered_set<std::string>> _keys;
    int _depth = 0;
    std::string_view _refusal = kRefusedNotJson;
};

bool IsLoopbackIpv4(std::string_view host) {
    int octets[4] = {};
    const char* cursor = host.data();
    const char* const end = host.data() + host.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (cursor == end || *cursor != '.') return false;
            ++cursor;
        }
        if (cursor == end || *cursor < '0' || *cursor > '9') return false;
        const auto [next, failure] = std::from_chars(cursor, end, octets[i]);
        if (failure != std::errc() || octets[i] > 255 || next - cursor > 3) return false;
        cursor = next;
    }
    return cursor == end && octets[0] == 127;
}

}  // namespace

bool IsLoopbackListenAddress(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == address.size()) return false;
    const auto port = address.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto host = address.substr(0, colon);
    return host == "[::1]" || IsLoopbackIpv4(host);
}

std::optional<std::string_view> FindForbiddenRuntimeSetting(std::string_view config) {
    Json root;
    ScopedJsonWipe wipe(root);
    CheckingReader reader(root);
    if (!Json::sax_parse(config.begin(), config.end(), &reader)) return reader.refusal();
    return FindDepartureFromShape(root);
}

}  // namespace quorix::vpn

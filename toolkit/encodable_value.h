// The value type that crosses the named channels between the host and the
// application library: null, bool, 64-bit integer, double, UTF-8 text, list
// and map with text keys. Qt-free so the Windows suite can build it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quorix::toolkit {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;

class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                                 EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value) : _value(value) {}
    EncodableValue(int value) : _value(static_cast<std::int64_t>(value)) {}
    EncodableValue(std::int64_t value) : _value(value) {}
    EncodableValue(double value) : _value(value) {}
    EncodableValue(std::string value) : _value(std::move(value)) {}
    // Without this overload a string literal would silently become a bool.
    EncodableValue(const char* value) : _value(std::string(value)) {}
    EncodableValue(EncodableList value) : _value(std::move(value)) {}
    EncodableValue(EncodableMap value) : _value(std::move(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(_value); }

    template <typename T>
    bool holds() const { return std::holds_alternative<T>(_value); }

    // Pointer to the held value of type T, or nullptr for any other kind.
    template <typename T>
    const T* getIf() const { return std::get_if<T>(&_value); }

    const Variant& variant() const { return _value; }

    // Overwrites every text value inside with zero bytes, in place.
    // For values that carried secrets, just before they are released.
    void wipe();

    friend bool operator==(const EncodableValue&, const EncodableValue&) = default;

private:
    Variant _value;
};

inline void EncodableValue::wipe() {
    auto zero = [](std::string& text) {
        volatile char* bytes = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    };
    if (auto* text = std::get_if<std::string>(&_value)) {
        zero(*text);
    } else if (auto* list = std::get_if<EncodableList>(&_value)) {
        for (auto& element : *list) element.wipe();
    } else if (auto* map = std::get_if<EncodableMap>(&_value)) {
        for (auto& [key, element] : *map) {
            // Keys are const inside the map; they are names, not secrets.
            element.wipe();
        }
    }
}

}  // namespace quorix::toolkit

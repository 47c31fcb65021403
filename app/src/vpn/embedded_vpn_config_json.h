// JSON objects for the runtime's configuration, whose keys keep the order in
// which they are written.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace embedded_vpn_config {

// An empty object with room for capacity keys. ordered_json keeps its keys
// in a vector of pairs with const keys, so every growth step copies all key
// strings; a 1,000-node document spends much of its time there otherwise.
inline nlohmann::ordered_json objectWithCapacity(std::size_t capacity) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object.get_ref<nlohmann::ordered_json::object_t&>().reserve(capacity);
    return object;
}

}  // namespace embedded_vpn_config

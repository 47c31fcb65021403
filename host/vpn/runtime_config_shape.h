// The one shape of runtime configuration the application writes, as the
// elevated helper checks it: every key must be one the application's
// builders write, spelt exactly as they spell it, with a value of the kind
// and range they give it. The runtime reads keys without regard to letter
// case and acts on many settings the application never uses (files, web
// servers, listeners), so anything outside this shape is refused rather
// than weighed.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace quorix::vpn {

// Safe-log stage names of a refusal.
inline constexpr std::string_view kRefusedNotJson = "config_refused_not_json";
inline constexpr std::string_view kRefusedDuplicateKey = "config_refused_duplicate_key";
inline constexpr std::string_view kRefusedNesting = "config_refused_nesting";
inline constexpr std::string_view kRefusedUnknownSetting = "config_refused_unknown_setting";
inline constexpr std::string_view kRefusedValue = "config_refused_value";
inline constexpr std::string_view kRefusedExternalController = "config_refused_external_controller";

// The first departure of `document` from the application's shape, as a
// stage name, or nullopt when it has the shape. Keys are compared exactly;
// duplicates must have been refused before (the tree keeps only one).
std::optional<std::string_view> FindDepartureFromShape(const nlohmann::json& document);

}  // namespace quorix::vpn

// Small text steps shared by share-link parsing and document building. All
// texts are UTF-8 in std::string, the form the JSON writer takes directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace embedded_vpn_config {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF and
// no truncated sequence. The JSON writer refuses anything else.
bool isValidUtf8(std::string_view text);

// Surrounding white space removed by the same rule as QString::trimmed (so
// Unicode spaces count too). Expects valid UTF-8.
std::string trimmedText(std::string_view text);

// The same without a copy where it can: a view into text, or into storage
// when a non-ASCII edge had to go through Qt.
std::string_view trimmedView(std::string_view text, std::string& storage);

// Letters in lower case; non-ASCII letters are lowered by Qt's Unicode rules.
// Expects valid UTF-8.
std::string lowerText(std::string_view text);

// Decodes %XX escapes of ASCII text; with formDecoding a "+" reads as a
// space. Returns false when an escape is malformed or the result is not
// valid UTF-8.
bool percentDecode(std::string_view text, bool formDecoding, std::string& decoded);

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// The trimmed, non-empty pieces of a comma-separated list ("h2, http/1.1").
std::vector<std::string> commaSeparated(std::string_view text);

}  // namespace embedded_vpn_config

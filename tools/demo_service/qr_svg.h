#pragma once

#include <string>

namespace demo {

// An SVG picture of the QR code of `text` (error correction level M, with
// the standard four-module quiet zone). Throws when the text is too long.
std::string qrCodeSvg(const std::string &text);

}  // namespace demo

/*
 * Encodes text with libqrencode and draws each dark module as a unit square in a single SVG path,
 * shifted by the quiet zone.
 */
#include "qr_svg.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace demo {
namespace {

struct QrDeleter {
  void operator()(QRcode *code) const { QRcode_free(code); }
};

constexpr int kQuietZone = 4;

}  // namespace

std::string qrCodeSvg(const std::string &text) {
  // Version 0 lets the library choose the smallest symbol that fits, and the final 1 keeps letter
  // case. A null result means that encoding failed.
  std::unique_ptr<QRcode, QrDeleter> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) throw std::runtime_error("cannot encode QR code");
  const int width = code->width;
  // A symbol 21 modules wide gives a view box of 29 and, at eight pixels per module, a picture of
  // 232 pixels.
  const int size = width + 2 * kQuietZone;
  std::string path;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lowest bit of each module byte says whether it is dark.
      if ((code->data[y * width + x] & 1) != 0) {
        path += "M" + std::to_string(x + kQuietZone) + " " + std::to_string(y + kQuietZone) + "h1v1h-1z";
      }
    }
  }
  const std::string dimension = std::to_string(size);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + dimension + " " + dimension +
         "\" width=\"" + std::to_string(size * 8) + "\" height=\"" + std::to_string(size * 8) +
         "\" shape-rendering=\"crispEdges\">\n"
         "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
         "<path fill=\"#000000\" d=\"" + path + "\"/>\n</svg>\n";
}

}  // namespace demo

/*
 * Turns text into a QR symbol with the qrcodegen library and writes that symbol as SVG text.
 * qr_svg chains the two for an encoded invite and passes on the first failure it meets.
 */
#include "pairing/qr_svg.h"

#include <vector>

#include "pairing/invite.h"

namespace uvo {
namespace {

// The width of the light margin, in modules, on each side of the symbol.
constexpr int kBorder = 4;

std::vector<qrcodegen::QrSegment> segments_of(std::string_view text) {
  std::string owned(text);
  // The encoder's mode choice reads a C string; a NUL can only go in byte mode.
  if (owned.find('\0') != std::string::npos) {
    return {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(owned.begin(), owned.end()))};
  }
  return qrcodegen::QrSegment::makeSegments(owned.c_str());
}

}  // namespace

PairingResult<qrcodegen::QrCode> make_qr_symbol(std::string_view text) {
  using qrcodegen::QrCode;
  // The library reports text too long for version 40 by throwing. The exception is turned into a
  // failure here and never leaves this function.
  try {
    return QrCode::encodeSegments(segments_of(text), QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                  QrCode::MAX_VERSION, -1, true);
  } catch (const std::exception& error) {
    return fail(PairingError::internal(std::string("qrcodegen: ") + error.what()));
  }
}

std::string render_qr_svg(const qrcodegen::QrCode& symbol) {
  const int side = symbol.getSize();
  // For example, a version-1 symbol is 21 modules wide, so the view box is 29 by 29.
  const std::string extent = std::to_string(side + 2 * kBorder);
  std::string svg;
  svg.reserve(4096);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + extent + " " + extent +
         "\" stroke=\"none\">\n";
  svg += "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "  <path fill=\"#000000\" d=\"";
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (symbol.getModule(x, y)) {
        // Each dark module becomes one closed unit-square subpath in a single path, shifted by the
        // border. The module at (0,0) becomes "M4,4h1v1h-1z".
        svg += "M" + std::to_string(x + kBorder) + "," + std::to_string(y + kBorder) + "h1v1h-1z";
      }
    }
  }
  svg += "\"/>\n</svg>\n";
  return svg;
}

PairingResult<std::string> PairingInvite::qr_svg() const {
  auto text = encode();
  if (!text) {
    return std::move(text).failure();
  }
  auto symbol = make_qr_symbol(*text);
  if (!symbol) {
    return std::move(symbol).failure();
  }
  return render_qr_svg(*symbol);
}

}  // namespace uvo

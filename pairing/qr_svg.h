// The invite's QR code as SVG text, which the page puts into its document
// as it stands. The symbol comes from Nayuki's encoder at level Medium or
// better; the SVG writer is ours so that its text is fixed byte for byte.
#pragma once

#include <string>
#include <string_view>

#include <qrcodegen/qrcodegen.hpp>

#include "pairing/pairing_error.h"

namespace uvo {

// The smallest symbol (versions 1 to 40) holding the text in one segment of
// the most compact mode, at Medium raised as far as that version allows, with
// the mask of lowest penalty. Internal "qrcodegen: ..." when it does not fit.
PairingResult<qrcodegen::QrCode> make_qr_symbol(std::string_view text);

// One 1x1 square per dark module inside a light border of 4 modules.
std::string render_qr_svg(const qrcodegen::QrCode& symbol);

}  // namespace uvo

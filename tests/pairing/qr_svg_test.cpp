/*
 * Checks that make_qr_symbol and render_qr_svg produce the expected symbols and pictures. It
 * checks the version and error-correction level chosen for invites of several sizes. The SVG must
 * be one path made of a unit square for each dark module, and must match a committed file. Text
 * that is too long and invites that fail to encode must give their errors. rsvg-convert and
 * zbarimg then draw each SVG at several zooms and must read the invite text back. The helpers
 * count dark modules and substrings so the path can be checked against the symbol.
 */
#include "pairing/qr_svg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/pairing/invite_fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/test_files.h"

namespace uvo {
namespace {

using test::read_file;
using testing::run_command;

// Returns the text between the first ` d="` and the next quote. The +4 skips the four characters
// of ` d="`.
std::string path_data(const std::string& svg) {
  auto start = svg.find(" d=\"");
  auto end = svg.find('"', start + 4);
  return svg.substr(start + 4, end - start - 4);
}

// Counts dark modules over the whole size-by-size grid, to compare with the pieces of the path.
std::size_t dark_modules(const qrcodegen::QrCode& symbol) {
  std::size_t count = 0;
  for (int y = 0; y < symbol.getSize(); ++y) {
    for (int x = 0; x < symbol.getSize(); ++x) {
      count += symbol.getModule(x, y) ? 1 : 0;
    }
  }
  return count;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  // The next search starts at at + 1, so overlapping matches are counted too.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(QrSvg, Version1SymbolHasItsViewBoxAndStartsAtTheFinderCorner) {
  auto symbol = make_qr_symbol("uvo");
  ASSERT_TRUE(symbol.ok());
  ASSERT_EQ(symbol->getVersion(), 1);
  // Three bytes leave room in version 1 to raise the level all the way.
  EXPECT_EQ(symbol->getErrorCorrectionLevel(), qrcodegen::QrCode::Ecc::HIGH);
  // A version 1 symbol is 21 modules wide. The 29-unit viewBox therefore leaves a 4-module margin
  // on every side, which is why the first square, at the finder pattern's top-left corner, is at
  // M4,4.
  std::string svg = render_qr_svg(*symbol);
  EXPECT_TRUE(svg.starts_with(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" stroke=\"none\">\n"
      "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      "  <path fill=\"#000000\" d=\"M4,4h1v1h-1zM5,4h1v1h-1z"));
  EXPECT_TRUE(svg.ends_with("h1v1h-1z\"/>\n</svg>\n"));
  // The SVG has exactly four lines: the svg tag, the rect, the path and the closing tag.
  EXPECT_EQ(count_of(svg, "\n"), 4u);
}

TEST(QrSvg, OnePathPieceForEachDarkModuleAndNoBlanks) {
  for (const auto& invite : {testing::smallest_invite(), testing::largest_invite()}) {
    auto symbol = make_qr_symbol(*invite.encode());
    ASSERT_TRUE(symbol.ok());
    std::string data = path_data(render_qr_svg(*symbol));
    // Each dark module has exactly one move and one unit square, and the data holds no spaces.
    EXPECT_EQ(count_of(data, "M"), dark_modules(*symbol));
    EXPECT_EQ(count_of(data, "h1v1h-1z"), dark_modules(*symbol));
    EXPECT_EQ(data.find(' '), std::string::npos);
  }
}

TEST(QrSvg, FixedInviteGivesTheCommittedSvg) {
  auto svg = testing::fixed_invite().qr_svg();
  ASSERT_TRUE(svg.ok()) << svg.error().display();
  auto data = std::filesystem::path(UVO_TEST_DATA_DIR) / "invite";
  EXPECT_EQ(*testing::fixed_invite().encode() + "\n", read_file(data / "fixed_invite.txt"));
  // Compared whole; the texts are too long to print on a mismatch.
  EXPECT_TRUE(*svg == read_file(data / "fixed_invite.svg"));
  // A second render of the same invite must give the same bytes.
  EXPECT_TRUE(*svg == *testing::fixed_invite().qr_svg());
}

TEST(QrSvg, LargerInvitesGiveLargerVersionsNeverBelowMedium) {
  using Ecc = qrcodegen::QrCode::Ecc;
  auto small = make_qr_symbol(*testing::smallest_invite().encode());
  auto fixed = make_qr_symbol(*testing::fixed_invite().encode());
  auto large = make_qr_symbol(*testing::largest_invite().encode());
  ASSERT_TRUE(small.ok() && fixed.ok() && large.ok());
  EXPECT_LT(small->getVersion(), fixed->getVersion());
  EXPECT_LT(fixed->getVersion(), large->getVersion());
  for (const auto* symbol : {&*small, &*fixed, &*large}) {
    // However large the invite, the level stays at MEDIUM or higher.
    EXPECT_GE(static_cast<int>(symbol->getErrorCorrectionLevel()), static_cast<int>(Ecc::MEDIUM));
  }
}

TEST(QrSvg, TextBeyondVersion40AtMediumFailsAsInternal) {
  // 2331 is the byte-mode capacity of version 40 at medium, so one more byte cannot fit at any
  // version. qrcodegen's failure is reported as Internal with a "qrcodegen: " prefix.
  auto symbol = make_qr_symbol(std::string(2332, 'a'));
  ASSERT_FALSE(symbol.ok());
  EXPECT_EQ(symbol.error().kind(), PairingError::Kind::Internal);
  EXPECT_TRUE(symbol.error().text().starts_with("qrcodegen: ")) << symbol.error().text();
  EXPECT_TRUE(make_qr_symbol(std::string(2331, 'a')).ok());
}

TEST(QrSvg, InviteThatDoesNotEncodeReturnsItsError) {
  auto invite = testing::fixed_invite();
  // An empty version makes encode fail, and qr_svg passes that error on unchanged.
  invite.version.clear();
  auto svg = invite.qr_svg();
  ASSERT_FALSE(svg.ok());
  EXPECT_EQ(svg.error(), PairingError::malformed_invite("version must be non-empty"));
}

// What a camera would read: the SVG drawn as a picture and scanned by zbar.
class QrScan : public ::testing::TestWithParam<const char*> {};

TEST_P(QrScan, RenderedSymbolScansBackToTheInviteText) {
  test::ScratchFolder scratch;
  const auto& dir = scratch.path();
  for (const auto& invite : {testing::smallest_invite(), testing::largest_invite()}) {
    std::string text = *invite.encode();
    std::ofstream(dir / "invite.svg", std::ios::binary) << *invite.qr_svg();
    std::string png = (dir / "invite.png").string();
    // The PNG is drawn at the zoom given by the test parameter. Paths are quoted because the
    // scratch folder's name is not known in advance.
    auto drawn = run_command("rsvg-convert --zoom " + std::string(GetParam()) + " -o '" + png +
                             "' '" + (dir / "invite.svg").string() + "' 2>&1");
    ASSERT_EQ(drawn.status, 0) << drawn.out;
    auto scanned =
        run_command("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png + "' 2>/dev/null");
    ASSERT_EQ(scanned.status, 0) << scanned.out;
    EXPECT_EQ(scanned.out, text + "\n");
  }
}

// The 3.5 zoom puts module edges between pixels, so the scanner also sees a scaled, non-integer
// picture.
INSTANTIATE_TEST_SUITE_P(Scales, QrScan, ::testing::Values("2", "3.5", "6", "10"));

}  // namespace
}  // namespace uvo

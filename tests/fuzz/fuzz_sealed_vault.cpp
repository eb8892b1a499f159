// The sealed vault's reader (unseal_vault, is_sealed), on the document text.
// The cipher's tag cannot be forged, so the fuzzer reaches every check up to
// the decryption. Memory: nlohmann's tree of the input (a 16-byte value per
// input byte at most, objects and arrays more) plus the decoded nonce and
// ciphertext. Property: a UTF-8 input sealed under a phrase unseals to
// itself; the nonce is random, so the sealed text itself is not repeatable.
#include "base/utf8.h"
#include "pairing/sealed_vault.h"
#include "tests/fuzz/fuzz_promise.h"

namespace {

constexpr uvo::fuzz::MemoryBound kBound{128, 64 << 10};
constexpr std::string_view kPhrase = "tiger lamp river";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  uvo::fuzz::keep_promise(input, kBound, [&] {
    std::string_view text = uvo::fuzz::as_text(input);
    (void)uvo::is_sealed(text);
    (void)uvo::unseal_vault(text, kPhrase);
    if (!uvo::check_utf8(text))
      return;
    auto sealed = uvo::seal_vault(text, kPhrase);
    uvo::fuzz::require(sealed.ok() && uvo::is_sealed(*sealed), "a text seals");
    auto opened = uvo::unseal_vault(*sealed, kPhrase);
    uvo::fuzz::require(opened.ok() && *opened == text, "and unseals to itself");
  });
  return 0;
}

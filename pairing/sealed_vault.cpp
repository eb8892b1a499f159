/*
 * Seals a vault's text under a phrase into a small JSON document and opens it again. seal_vault
 * derives a one-use key and encrypts with a fresh nonce, using the seal schema as associated data.
 * It then writes the three members by hand. unseal_vault parses with a builder that keeps the
 * parser's error text, checks the schema, nonce and ciphertext members in turn, decrypts, and
 * requires the result to be UTF-8. is_sealed looks only at the schema member.
 */
#include "pairing/sealed_vault.h"

#include <nlohmann/json.hpp>

#include "base/base64url.h"
#include "base/json_text.h"
#include "base/quoted_text.h"
#include "base/utf8.h"
#include "pairing/seal.h"

namespace uvo {

namespace {

using nlohmann::json;

// A view of the same bytes, not a copy; it is valid only while the text's storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

PairingError internal(std::string text) {
  return PairingError::internal(std::move(text));
}

// Returns null both for an absent member and for one that is not a string, so callers report the
// two alike as missing.
const std::string* string_member(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return nullptr;
  return found->get_ptr<const std::string*>();
}

// The member texts of a sealed document, checked in the order the messages
// are reported.
struct SealedParts {
  // Decoded bytes. read_sealed only returns parts whose nonce is kNonceLength long. The
  // ciphertext's length is left to aead_decrypt.
  Bytes nonce;
  Bytes ciphertext;
};

// The library's tree builder, keeping the text of a parse error with what it
// quotes of the sealed text cut short, instead of throwing it.
class SealedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // false turns off exceptions, so a parse error arrives through parse_error below instead of
  // being thrown.
  explicit SealedTreeBuilder(json& root) : json_sax_dom_parser(root, false) {}

  template <class Exception>
  bool parse_error(std::size_t, const std::string& last_read, const Exception& error) {
    // Keeps the library's message with the token it quotes cut short. Returning false ends the
    // parse.
    error_ = uvo::json::with_token_shortened(uvo::json::library_message(error.what()), last_read);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

PairingResult<SealedParts> read_sealed(std::string_view sealed_json) {
  json document;
  SealedTreeBuilder builder(document);
  if (!json::sax_parse(sealed_json, &builder))
    return fail(internal("sealed json parse: " + builder.error()));
  // A document that is not an object is reported as a missing schema.
  const std::string* schema = document.is_object() ? string_member(document, "schema") : nullptr;
  if (schema == nullptr)
    return fail(internal("missing schema in sealed json"));
  // Any other schema text is rejected before the nonce is looked at.
  if (*schema != kSealSchema)
    return fail(internal("unsupported seal schema: " + shorten_quoted(*schema)));
  const std::string* nonce_text = string_member(document, "nonce");
  if (nonce_text == nullptr)
    return fail(internal("missing nonce in sealed json"));
  const std::string* ciphertext_text = string_member(document, "ciphertext");
  if (ciphertext_text == nullptr)
    return fail(internal("missing ciphertext in sealed json"));
  // Both members are decoded before any length is checked, so a bad ciphertext encoding is
  // reported ahead of a wrong nonce length.
  auto nonce = b64url_decode(*nonce_text);
  if (!nonce)
    return fail(internal("nonce b64: " + nonce.error()));
  auto ciphertext = b64url_decode(*ciphertext_text);
  if (!ciphertext)
    return fail(internal("ciphertext b64: " + ciphertext.error()));
  // The nonce is copied into a fixed 24-byte array in unseal_vault, so its length must match
  // exactly.
  if (nonce->size() != kNonceLength)
    return fail(internal("seal nonce wrong length: " + std::to_string(nonce->size())));
  return SealedParts{std::move(nonce).value(), std::move(ciphertext).value()};
}

}  // namespace

PairingResult<std::string> seal_vault(std::string_view inner_vault_json, std::string_view phrase) {
  // An empty phrase is refused on both sides, so no document can be sealed under one.
  if (phrase.empty())
    return fail(internal("seal phrase must not be empty"));
  // aead_encrypt spends this key and wipes it, whatever the outcome.
  DerivedKey key = seal_key(phrase);
  Nonce24 nonce = random_nonce();
  auto sealed = aead_encrypt(key, nonce, bytes_of(inner_vault_json), kSealAssociatedData);
  if (!sealed)
    return fail(internal("seal encrypt: " + sealed.error()));
  // The text of the JSON object, members in name order; base64url and the
  // schema need no escapes, so nothing here can fail.
  const std::string ciphertext = b64url_encode(*sealed);
  std::string document;
  document.reserve(ciphertext.size() + 96);
  document += R"({"ciphertext":)";
  (void)uvo::json::append_quoted(document, ciphertext);
  document += R"(,"nonce":)";
  (void)uvo::json::append_quoted(document, b64url_encode(nonce));
  document += R"(,"schema":)";
  (void)uvo::json::append_quoted(document, kSealSchema);
  document += '}';
  return document;
}

PairingResult<std::string> unseal_vault(std::string_view sealed_json, std::string_view phrase) {
  if (phrase.empty())
    return fail(internal("seal phrase must not be empty"));
  auto parts = read_sealed(sealed_json);
  if (!parts)
    return parts.failure();
  Nonce24 nonce;
  // The nonce is exactly kNonceLength bytes here, so the copy fills the array and no more.
  std::copy(parts->nonce.begin(), parts->nonce.end(), nonce.begin());
  DerivedKey key = seal_key(phrase);
  auto opened = aead_decrypt(key, nonce, parts->ciphertext, kSealAssociatedData);
  if (!opened)
    return fail(PairingError::wrong_phrase("seal decrypt failed: wrong phrase or tampered"));
  std::string text(opened->begin(), opened->end());
  // A text that decrypts but is not UTF-8 is Internal, not WrongPhrase.
  if (auto valid = check_utf8(text); !valid)
    return fail(internal("sealed plaintext not UTF-8: " + valid.error()));
  return text;
}

bool is_sealed(std::string_view text) {
  // Parses without exceptions. Text that is not JSON comes back discarded and reads as not sealed.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return false;
  const std::string* schema = string_member(document, "schema");
  return schema != nullptr && *schema == kSealSchema;
}

}  // namespace uvo

/*
 * Exposes the sealed vault through the command bridge. Each command reads its string arguments
 * from the call, defers to is_sealed, seal_vault or unseal_vault, and answers in JSON text. Seal
 * and unseal share one reader, which takes the document under a key chosen by the command and the
 * phrase under sealPhrase.
 */
#include "app/seal_commands.h"

#include "base/json_text.h"
#include "pairing/sealed_vault.h"

namespace uvo {

namespace {

// The document text and the phrase, read in declaration order.
Result<std::pair<std::string, std::string>> text_and_phrase(CommandCall& call,
                                                            std::string_view text_key) {
  auto args = call.args();
  if (!args)
    return args.failure();
  auto text = (*args)->text(text_key);
  if (!text)
    return text.failure();
  auto phrase = (*args)->text("sealPhrase");
  if (!phrase)
    return phrase.failure();
  return std::pair{std::move(text).value(), std::move(phrase).value()};
}

// A pairing failure becomes its display text. A success becomes a quoted JSON string, not raw
// text.
Result<std::string> as_text_answer(PairingResult<std::string> result) {
  if (!result)
    return fail(result.error().display());
  return json_string(*result);
}

}  // namespace

Result<std::string> is_sealed_cmd(CommandCall& call) {
  auto text = text_arg(call, "jsonStr");
  if (!text)
    return text.failure();
  // The answer is the bare JSON literal true or false.
  return std::string(is_sealed(*text) ? "true" : "false");
}

Result<std::string> seal_vault_cmd(CommandCall& call) {
  auto input = text_and_phrase(call, "innerVaultJson");
  if (!input)
    return input.failure();
  return as_text_answer(seal_vault(input->first, input->second));
}

Result<std::string> unseal_vault_cmd(CommandCall& call) {
  auto input = text_and_phrase(call, "sealedJson");
  if (!input)
    return input.failure();
  return as_text_answer(unseal_vault(input->first, input->second));
}

}  // namespace uvo

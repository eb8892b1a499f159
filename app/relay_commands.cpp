/*
 * Implements three relay commands. Each one takes the peer state, builds its own relay client and
 * prefixes relay errors with the operation's name. Sending encodes the vault together with its
 * file name, note and current time, then answers with the envelope id as a JSON hex string.
 * Fetching asks for one page and lists its non-chat envelopes. Acknowledging answers with the
 * relay's count of deleted envelopes as bare digits.
 */
#include "app/relay_commands.h"

#include <algorithm>

#include "app/peer_lookup.h"
#include "app/relay_access.h"
#include "app/vault_send_args.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "pairing/message_id.h"
#include "relay/relay_payloads.h"

namespace uvo {

namespace {

using nlohmann::ordered_json;

// One envelope id from its 32 hex digits, either case.
Result<Id16> envelope_id_from_hex(const std::string& text) {
  // Exactly two hex digits are needed per id byte, so a 16-byte id needs 32 characters. A
  // 31-character text fails here, before any digit is read.
  Id16 id{};
  if (text.size() != 2 * id.size())
    return fail("envelope id hex wrong length: " + std::to_string(text.size()));
  if (auto read = hex_to_bytes(text, id); !read)
    return fail("hex id byte " + std::to_string(read.error()) + ": invalid digit found in string");
  return id;
}

// Works all or nothing: the first malformed id fails the whole list, so the relay never receives
// part of a list.
Result<std::vector<Id16>> envelope_ids_from_hex(const std::vector<std::string>& texts) {
  std::vector<Id16> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    auto id = envelope_id_from_hex(text);
    if (!id)
      return id.failure();
    ids.push_back(*id);
  }
  return ids;
}

// The inbox's view of one envelope, or nothing for a chat envelope.
std::optional<ordered_json> inbox_item(const InboxEnvelope& envelope) {
  std::string text = envelope_text(envelope.envelope);
  InboxPayload payload = read_inbox_payload(text);
  if (payload.is_chat)
    return std::nullopt;
  // The payload is the decoded vault when read_inbox_payload found one, otherwise the envelope's
  // raw text.
  return ordered_json{{"id", to_hex(envelope.id)},
                      {"from_hex", to_hex(envelope.from)},
                      {"payload", payload.vault ? std::move(*payload.vault) : std::move(text)},
                      {"created_at", envelope.created_at}};
}

}  // namespace

asio::awaitable<Result<std::string>> relay_send_to_peer(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto args = read_vault_send_args(*call);
  if (!args)
    co_return args.failure();

  // The lookup and the length check both run before the client is built. An unknown peer or a
  // malformed key therefore fails without reaching the keychain or the network.
  auto peer_key = stored_peer_key(**state, args->peer_id);
  if (!peer_key)
    co_return peer_key.failure();
  auto to = sized_peer_key(*peer_key);
  if (!to)
    co_return to.failure();
  auto client = co_await relay_client_for(**state, call->keychain(), call->network().relay);
  if (!client)
    co_return client.failure();

  std::string payload = encode_relay_vault_payload(
      {std::move(args->filename), std::move(args->note), now_millis(), std::move(args->vault)});
  // deliver takes bytes, so the encoded text is copied byte for byte into the envelope.
  Bytes envelope(payload.begin(), payload.end());
  auto id = co_await client->deliver(*to, std::move(envelope));
  if (!id)
    co_return fail("relay deliver: " + id.error().display());
  co_return json_string(to_hex(*id));
}

asio::awaitable<Result<std::string>> relay_fetch_inbox(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto client = co_await relay_client_for(**state, call->keychain(), call->network().relay);
  if (!client)
    co_return client.failure();
  auto page = co_await client->fetch(RELAY_FETCH_LIMIT);
  if (!page)
    co_return fail("relay fetch: " + page.error().display());
  // The list starts as an empty array, so a page that is empty or holds only chat envelopes
  // answers [].
  ordered_json items = ordered_json::array();
  for (const InboxEnvelope& envelope : page->envelopes)
    if (auto item = inbox_item(envelope))
      items.push_back(std::move(*item));
  co_return json_text(items);
}

asio::awaitable<Result<std::string>> relay_ack_envelopes(std::shared_ptr<CommandCall> call) {
  auto state = call->state<PeerState>("state");
  if (!state)
    co_return state.failure();
  auto args = call->args();
  if (!args)
    co_return args.failure();
  auto ids_hex = (*args)->texts("idsHex");
  if (!ids_hex)
    co_return ids_hex.failure();
  auto client = co_await relay_client_for(**state, call->keychain(), call->network().relay);
  if (!client)
    co_return client.failure();
  // The ids are parsed only after the client exists, so a failure to build the client is reported
  // ahead of a malformed id.
  auto ids = envelope_ids_from_hex(*ids_hex);
  if (!ids)
    co_return ids.failure();
  auto deleted = co_await client->ack(std::move(*ids));
  if (!deleted)
    co_return fail("relay ack: " + deleted.error().display());
  co_return std::to_string(*deleted);
}

}  // namespace uvo

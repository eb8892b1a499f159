/*
 * Carries out one relay exchange and the three typed operations built on it. request connects,
 * runs the Noise handshake as initiator, checks size limits, sends one frame and decodes one
 * reply, with every step bounded by a single deadline taken at its start. fetch, ack and deliver
 * each build one RelayMessage, await request, and accept only their own reply kind. A relay Error
 * reply becomes a relay error, and any other kind becomes a protocol error.
 */
#include "relay/relay_client.h"

#include <algorithm>
#include <optional>

#include "pairing/noise_link.h"

namespace uvo {
namespace {

// A link failure, or the time bound running out during it.
RelayError link_error(const PairingError& error, std::chrono::steady_clock::duration timeout) {
  // Only an Io failure carrying the timed-out text is rewritten to name the client's whole time
  // bound. Every other failure passes through as a pairing error.
  if (error.kind() == PairingError::Kind::Io && error.text() == kTimedOutText) {
    return RelayError::io(timed_out_after(timeout));
  }
  return RelayError::pairing(error);
}

// The size limits of a request, applied once the link is up.
std::optional<RelayError> size_limit_error(const RelayMessage& message) {
  // Only Deliver envelopes and LinkTunnel payloads are limited here. Both are reported as
  // envelope_too_large with their own limit.
  if (auto deliver = message.get<RelayMessage::Deliver>()) {
    if (deliver->envelope.size() > MAX_ENVELOPE_BYTES) {
      return RelayError::envelope_too_large(deliver->envelope.size(), MAX_ENVELOPE_BYTES);
    }
  }
  if (auto tunnel = message.get<RelayMessage::LinkTunnel>()) {
    if (tunnel->payload.size() > MAX_LINK_PAYLOAD_BYTES) {
      return RelayError::envelope_too_large(tunnel->payload.size(), MAX_LINK_PAYLOAD_BYTES);
    }
  }
  return std::nullopt;
}

// For example: expected FetchResult, got "<kind name of the reply>".
RelayError unexpected(std::string_view expected, const RelayMessage& reply) {
  return RelayError::protocol("expected " + std::string(expected) + ", got \"" +
                              std::string(RelayMessage::kind_name(reply.kind())) + "\"");
}

// The relay's Error reply as a RelayError, or the wrong-kind failure.
RelayError refusal(std::string_view expected, const RelayMessage& reply) {
  if (auto error = reply.get<RelayMessage::Error>()) {
    return RelayError::relay(error->code, error->msg);
  }
  return unexpected(expected, reply);
}

// The envelope's bytes are moved out of the wire value, which is why fetch walks its envelopes by
// non-const reference.
RelayResult<InboxEnvelope> inbox_envelope(WireEnvelope& wire) {
  auto id = id16_from_bytes("envelope.id", wire.id);
  if (!id)
    return id.failure();
  if (wire.from.size() != 32) {
    return fail(RelayError::internal("envelope.from must be 32 bytes (got " +
                                     std::to_string(wire.from.size()) + ")"));
  }
  InboxEnvelope envelope{*id, {}, std::move(wire.envelope), wire.created_at};
  std::copy(wire.from.begin(), wire.from.end(), envelope.from.begin());
  return envelope;
}

}  // namespace

RelayResult<Id16> id16_from_bytes(std::string_view label, std::span<const std::uint8_t> bytes) {
  Id16 id{};
  if (bytes.size() != id.size()) {
    return fail(RelayError::internal(std::string(label) + " must be 16 bytes (got " +
                                     std::to_string(bytes.size()) + ")"));
  }
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

asio::awaitable<RelayResult<RelayMessage>> RelayClient::request(RelayMessage message) const {
  // One deadline covers the connect, handshake, send and receive together, not each of them
  // separately.
  const Deadline deadline = Deadline::after(timeout_);
  auto socket = co_await connect_within(relay_addr_, deadline);
  if (!socket) {
    const PairingError& error = socket.error();
    // A connect timeout gets the time-bound text. Any other connect failure becomes a plain Io
    // error with the link's text.
    if (error.text() == kTimedOutText)
      co_return fail(link_error(error, timeout_));
    co_return fail(RelayError::io(error.text()));
  }
  // Frames go out as a length and a body in two writes; without this the body
  // waits for the peer's delayed acknowledgement.
  std::error_code ignored;
  // A failure to set the option is ignored: the request goes on, only possibly slower.
  socket->set_option(asio::ip::tcp::no_delay(true), ignored);
  auto initiator = NoiseInitiator::create(own_, relay_static_pk_);
  if (!initiator)
    co_return fail(RelayError::pairing(initiator.error()));
  auto stream = co_await handshake_initiator(std::move(*socket), std::move(*initiator), deadline);
  if (!stream)
    co_return fail(link_error(stream.error(), timeout_));

  // This check runs after the handshake, so an oversized request still costs a connection and a
  // handshake.
  if (auto too_large = size_limit_error(message))
    co_return fail(std::move(*too_large));
  Bytes request;
  request.reserve(256);
  encode_relay_message(message, request);

  auto sent = co_await stream->send_frame(request, deadline);
  if (!sent)
    co_return fail(link_error(sent.error(), timeout_));
  auto reply = co_await stream->recv_frame(deadline);
  if (!reply)
    co_return fail(link_error(reply.error(), timeout_));
  auto decoded = decode_relay_message(*reply);
  if (!decoded)
    co_return fail(RelayError::cbor("decode: " + decoded.error()));
  co_return std::move(*decoded);
}

asio::awaitable<RelayResult<InboxPage>> RelayClient::fetch(std::uint32_t limit) const {
  // Named, not a temporary: GCC 12 destroys temporaries inside co_await twice.
  RelayMessage message = RelayMessage::Fetch{limit};
  auto reply = co_await request(std::move(message));
  if (!reply)
    co_return reply.failure();
  auto result = std::get_if<RelayMessage::FetchResult>(&reply->body);
  if (!result)
    co_return fail(refusal("FetchResult", *reply));
  InboxPage page{{}, result->has_more};
  page.envelopes.reserve(result->envelopes.size());
  // One malformed envelope fails the whole page, and the envelopes already converted are dropped.
  for (WireEnvelope& wire : result->envelopes) {
    auto envelope = inbox_envelope(wire);
    if (!envelope)
      co_return envelope.failure();
    page.envelopes.push_back(std::move(*envelope));
  }
  co_return page;
}

asio::awaitable<RelayResult<std::uint32_t>> RelayClient::ack(std::vector<Id16> ids) const {
  RelayMessage::Ack ack;
  ack.ids.reserve(ids.size());
  // The relay expects ids as byte strings, so each 16-byte id is copied into one.
  for (const Id16& id : ids)
    ack.ids.emplace_back(id.begin(), id.end());
  RelayMessage message = std::move(ack);
  auto reply = co_await request(std::move(message));
  if (!reply)
    co_return reply.failure();
  if (auto result = reply->get<RelayMessage::AckResult>())
    co_return result->deleted;
  co_return fail(refusal("AckResult", *reply));
}

asio::awaitable<RelayResult<Id16>> RelayClient::deliver(Key32 to, Bytes envelope) const {
  if (envelope.size() > MAX_ENVELOPE_BYTES) {
    co_return fail(RelayError::envelope_too_large(envelope.size(), MAX_ENVELOPE_BYTES));
  }
  // MAX_FETCHABLE_ENVELOPE_BYTES is 65519 - 135 = 65384, far below the protocol limit. A
  // 70,000-byte envelope passes the first check and is refused here, so it is never stored where
  // no fetch could return it.
  if (envelope.size() > MAX_FETCHABLE_ENVELOPE_BYTES) {
    co_return fail(RelayError::envelope_too_large(envelope.size(), MAX_FETCHABLE_ENVELOPE_BYTES));
  }
  RelayMessage message = RelayMessage::Deliver{Bytes(to.begin(), to.end()), std::move(envelope)};
  auto reply = co_await request(std::move(message));
  if (!reply)
    co_return reply.failure();
  if (auto result = reply->get<RelayMessage::DeliverResult>()) {
    // The relay's id must be exactly 16 bytes, or the delivery fails as internal even though the
    // relay stored it.
    co_return id16_from_bytes("DeliverResult.id", result->id);
  }
  co_return fail(refusal("DeliverResult", *reply));
}

}  // namespace uvo

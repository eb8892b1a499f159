/*
 * Builds encrypted links over TCP. NoiseInitiator prepares the initiator's handshake.
 * NoiseLinkBuilder drives the three handshake messages as frames on the socket and turns the
 * finished state into a NoiseStream. The stream then seals and opens each transport message with
 * its send and receive ciphers. After the handshake, the initiator compares the responder's key
 * with the expected one using libsodium's constant-time comparison. The stream reuses its own
 * buffers for every send and receive, so its operations run one at a time.
 */
#include "pairing/noise_link.h"

#include <sodium.h>

#include "pairing/noise_link_builder.h"

namespace uvo {

Result<noise::Params, std::string> noise_params() {
  return noise::parse_params(noise::kProtocolName);
}

PairingError handshake_error(std::string noise_text) {
  return PairingError::handshake(std::move(noise_text));
}

NoiseInitiator::NoiseInitiator(noise::XkHandshake state, const Key32& own_static,
                               const Key32& expected)
    : state_(std::move(state)), own_static_(own_static), expected_responder_(expected) {}

PairingResult<NoiseInitiator> NoiseInitiator::create(const KeyPair& own,
                                                     const Key32& expected_responder) {
  // The constant protocol name is parsed on each creation, and a parse failure is reported as
  // Internal rather than Handshake.
  if (!noise_params())
    return fail(PairingError::internal(std::string(kPatternParseFailed)));
  return NoiseInitiator(noise::XkHandshake::initiator(own, expected_responder), own.public_key,
                        expected_responder);
}

NoiseInitiator NoiseLinkBuilder::initiator(noise::XkHandshake state, const Key32& own_static,
                                           const Key32& expected_responder) {
  return NoiseInitiator(std::move(state), own_static, expected_responder);
}

NoiseStream::NoiseStream(asio::ip::tcp::socket socket, noise::Transport transport,
                         const Key32& own_static, const Key32& remote_static)
    : socket_(std::move(socket)),
      transport_(std::move(transport)),
      own_static_(own_static),
      remote_static_(remote_static) {}

asio::awaitable<PairingResult<void>> NoiseStream::send_frame(
    std::span<const std::uint8_t> plaintext, Deadline deadline) {
  if (plaintext.size() > kMaxTransportPlaintext)
    co_return fail(PairingError::too_large(plaintext.size(), kMaxTransportPlaintext));
  // One buffer serves every send of the link; it never shrinks.
  send_buffer_.resize(plaintext.size() + noise::kTagLen);
  // Sealed with empty associated data. The ciphertext is the plaintext plus the 16-byte tag, so a
  // 65,519-byte plaintext fills a 65,535-byte frame.
  auto written = transport_.send.encrypt_into({}, plaintext, send_buffer_);
  if (!written)
    co_return fail(handshake_error(std::move(written).error()));
  // The size check above keeps write_frame's own limit from being reached.
  co_return co_await write_frame(socket_, send_buffer_, deadline);
}

asio::awaitable<PairingResult<void>> NoiseStream::send_frame(
    std::span<const std::span<const std::uint8_t>> parts, Deadline deadline) {
  std::size_t size = 0;
  // Example: parts of 10 and 20 bytes give a 30-byte plaintext and a 46-byte frame.
  for (auto part : parts)
    size += part.size();
  if (size > kMaxTransportPlaintext)
    co_return fail(PairingError::too_large(size, kMaxTransportPlaintext));
  send_buffer_.resize(size + noise::kTagLen);
  std::uint8_t* at = send_buffer_.data();
  // The parts are copied to the front of the buffer, leaving its last 16 bytes for the tag.
  for (auto part : parts)
    at = std::copy(part.begin(), part.end(), at);
  // Sealed where it lies: the cipher reads each byte before it writes it.
  auto written =
      transport_.send.encrypt_into({}, std::span(send_buffer_.data(), size), send_buffer_);
  if (!written)
    co_return fail(handshake_error(std::move(written).error()));
  co_return co_await write_frame(socket_, send_buffer_, deadline);
}

asio::awaitable<PairingResult<std::span<const std::uint8_t>>> NoiseStream::recv_frame_view(
    Deadline deadline) {
  // Sized to the largest possible body, so any frame fits the room read_frame_into needs.
  recv_buffer_.resize(kMaxFrameBody);
  auto size = co_await read_frame_into(socket_, recv_buffer_, deadline);
  if (!size)
    co_return std::move(size).failure();
  // Only the bytes the frame carried are opened; the result is the plaintext length, which is the
  // frame size minus the tag.
  auto opened = transport_.receive.decrypt_in_place({}, std::span(recv_buffer_.data(), *size));
  if (!opened)
    co_return fail(PairingError::decrypt(std::move(opened).error()));
  // A view into recv_buffer_, which the next receive overwrites.
  co_return std::span<const std::uint8_t>(recv_buffer_.data(), *opened);
}

asio::awaitable<PairingResult<std::vector<std::uint8_t>>> NoiseStream::recv_frame(
    Deadline deadline) {
  auto plaintext = co_await recv_frame_view(deadline);
  if (!plaintext)
    co_return std::move(plaintext).failure();
  // Copied out so the result outlives the next receive.
  co_return std::vector<std::uint8_t>(plaintext->begin(), plaintext->end());
}

// Frames often follow each other without an answer in between (a fragmented
// message, message 3 then the first request); Nagle's algorithm would hold
// each one back until the peer's delayed ACK.
void NoiseLinkBuilder::send_without_delay(asio::ip::tcp::socket& socket) {
  std::error_code ignored;
  // A failure to set the option is ignored; the link still works, only possibly with delayed
  // frames.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

asio::awaitable<PairingResult<void>> NoiseLinkBuilder::send_message(asio::ip::tcp::socket& socket,
                                                                    noise::XkHandshake& state,
                                                                    Deadline deadline) {
  // An empty payload is sent, because no handshake message carries data here.
  auto message = state.write_message({});
  if (!message)
    co_return fail(handshake_error(std::move(message).error()));
  co_return co_await write_frame(socket, *message, deadline);
}

asio::awaitable<PairingResult<void>> NoiseLinkBuilder::receive_message(
    asio::ip::tcp::socket& socket, noise::XkHandshake& state, Deadline deadline) {
  auto message = co_await read_frame(socket, deadline);
  if (!message)
    co_return std::move(message).failure();
  // Payloads are decrypted and ignored: this system sends none.
  auto payload = state.read_message(*message);
  // A message that fails authentication or is too short for its tokens becomes Handshake with the
  // Noise text.
  if (!payload)
    co_return fail(handshake_error(std::move(payload).error()));
  co_return PairingResult<void>{};
}

// The three messages of the handshake in turn; the initiator writes the first.
asio::awaitable<PairingResult<void>> NoiseLinkBuilder::exchange_messages(
    asio::ip::tcp::socket& socket, noise::XkHandshake& state, Deadline deadline) {
  for (int message = 0; message < 3; ++message) {
    // Messages 0 and 2 belong to the initiator. Example: at message 1 the responder gets (false)
    // == false, which is true, so it sends.
    bool ours = (message % 2 == 0) == state.is_initiator();
    PairingResult<void> done;
    if (ours) {
      done = co_await send_message(socket, state, deadline);
    } else {
      done = co_await receive_message(socket, state, deadline);
    }
    // The first failure stops the exchange; the state stays partway and no stream is built.
    if (!done)
      co_return done;
  }
  co_return PairingResult<void>{};
}

PairingResult<NoiseStream> NoiseLinkBuilder::finish(asio::ip::tcp::socket socket,
                                                    const noise::XkHandshake& state,
                                                    const Key32& own_static,
                                                    const Key32& remote_static) {
  // into_transport fails only before all three messages are done.
  auto transport = state.into_transport();
  if (!transport)
    return fail(handshake_error(std::move(transport).error()));
  return NoiseStream(std::move(socket), std::move(*transport), own_static, remote_static);
}

asio::awaitable<PairingResult<NoiseStream>> NoiseLinkBuilder::run_initiator(
    asio::ip::tcp::socket socket, NoiseInitiator initiator, Deadline deadline) {
  // The state is used in place inside the NoiseInitiator, which was taken by value and is consumed
  // here.
  noise::XkHandshake& state = initiator.state_;
  // Set before the first message, so the handshake frames are not held back either.
  send_without_delay(socket);
  if (auto exchanged = co_await exchange_messages(socket, state, deadline); !exchanged)
    co_return std::move(exchanged).failure();
  const auto& remote = state.remote_static();
  // Message 2 already required the responder's secret key for es. This check compares the key the
  // state was built with against the key stored beside it, which can differ when the link is
  // assembled through NoiseLinkBuilder::initiator.
  if (!remote || sodium_memcmp(remote->data(), initiator.expected_responder_.data(), 32) != 0)
    co_return fail(handshake_error(std::string(kResponderMismatch)));
  co_return finish(std::move(socket), state, initiator.own_static_, initiator.expected_responder_);
}

asio::awaitable<PairingResult<NoiseStream>> NoiseLinkBuilder::run_responder(
    asio::ip::tcp::socket socket, noise::XkHandshake state, Key32 own_static, Deadline deadline) {
  // The responder checks the parameters here, as create does for the initiator.
  if (!noise_params())
    co_return fail(PairingError::internal(std::string(kPatternParseFailed)));
  send_without_delay(socket);
  if (auto exchanged = co_await exchange_messages(socket, state, deadline); !exchanged)
    co_return std::move(exchanged).failure();
  // Our state machine always holds a 32-byte key after message 3.
  if (!state.remote_static())
    co_return fail(handshake_error(std::string(kNoInitiatorStatic)));
  // Copied out, because finish takes the key separately from the state.
  Key32 remote = *state.remote_static();
  co_return finish(std::move(socket), state, own_static, remote);
}

asio::awaitable<PairingResult<NoiseStream>> handshake_initiator(asio::ip::tcp::socket socket,
                                                                NoiseInitiator initiator,
                                                                Deadline deadline) {
  // Returns the builder's coroutine; the socket and the initiator move into it.
  return NoiseLinkBuilder::run_initiator(std::move(socket), std::move(initiator), deadline);
}

asio::awaitable<PairingResult<NoiseStream>> handshake_responder(asio::ip::tcp::socket socket,
                                                                KeyPair own, Deadline deadline) {
  // The handshake state is created from own before the coroutine starts, and own.public_key
  // becomes the stream's own_static.
  return NoiseLinkBuilder::run_responder(std::move(socket), noise::XkHandshake::responder(own),
                                         own.public_key, deadline);
}

}  // namespace uvo

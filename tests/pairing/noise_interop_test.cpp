// Interoperation with an independent Noise implementation: dissononce, run by
// the system Python as a peer on 127.0.0.1 (dissononce_peer.py), in both
// roles. The peer first sends the static key it learned, then echoes every
// frame, so each frame crosses both implementations once in each direction.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "base/hex.h"
#include "tests/support/noise_test_support.h"

namespace uvo::testing {
namespace {

// The Python peer, started with its arguments; its standard output is read here.
class PythonPeer {
 public:
  // The command joins the system Python, the peer script in the tests directory and the given
  // arguments. popen yields null if the command cannot be started, and started() reports that.
  explicit PythonPeer(const std::string& arguments) {
    std::string command =
        std::string(UVO_SYSTEM_PYTHON) + " " + UVO_TESTS_DIR + "/dissononce_peer.py " + arguments;
    pipe_ = popen(command.c_str(), "r");
  }
  ~PythonPeer() {
    if (pipe_)
      pclose(pipe_);
  }
  bool started() const { return pipe_ != nullptr; }
  // Reads at most 63 characters, up to and including a newline. It returns an empty string at end
  // of output or on a read error, which the tests take as "no port".
  std::string read_line() {
    char line[64] = {};
    return fgets(line, sizeof line, pipe_) ? std::string(line) : std::string();
  }
  // The exit status, once the peer has ended.
  int wait() {
    // pclose waits for the child to end. Clearing pipe_ keeps the destructor from closing it a
    // second time. A peer that did not exit normally, for example one ended by a signal, yields -1
    // rather than a code.
    int status = pclose(pipe_);
    pipe_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  FILE* pipe_ = nullptr;
};

// Byte i is (i*13+5) mod 256: 5, 18 and 31 for i = 0 to 2, and 9 for i = 20. An echo that drops,
// repeats or reorders bytes therefore differs from the frame that was sent.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return bytes;
}

// The sizes run from an empty frame up to the largest plaintext a transport frame may carry.
const std::vector<std::size_t> kSizes = {0, 1, 200, 4096, kMaxTransportPlaintext};

// What our side saw after the handshake: the key the peer reports, and the echoes.
struct Exchange {
  Bytes reported_key;
  std::vector<Bytes> echoes;
};

// Any failure, from the handshake on, is passed up unchanged and ends the exchange. The first
// frame received is the peer's report. Each size is then sent and its echo is read before the next
// size is sent.
asio::awaitable<PairingResult<Exchange>> exchange(PairingResult<NoiseStream> stream) {
  if (!stream)
    co_return std::move(stream).failure();
  Exchange seen;
  auto key = co_await stream->recv_frame();
  if (!key)
    co_return std::move(key).failure();
  seen.reported_key = *key;
  for (std::size_t size : kSizes) {
    auto sent = co_await stream->send_frame(pattern(size));
    if (!sent)
      co_return std::move(sent).failure();
    auto echo = co_await stream->recv_frame();
    if (!echo)
      co_return std::move(echo).failure();
    seen.echoes.push_back(*echo);
  }
  co_return seen;
}

// The peer reports the static key it learned in the handshake, so the report must equal our own
// public key. The ASSERTs here end only this helper, not the calling test.
void expect_exchange(const PairingResult<Exchange>& result, const Key32& own_public) {
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->reported_key, Bytes(own_public.begin(), own_public.end()));
  ASSERT_EQ(result->echoes.size(), kSizes.size());
  for (std::size_t i = 0; i < kSizes.size(); ++i)
    EXPECT_EQ(result->echoes[i], pattern(kSizes[i])) << "frame of " << kSizes[i] << " bytes";
}

TEST(NoiseInterop, OurInitiatorWithDissononceResponder) {
  KeyPair ours = generate_keypair();
  KeyPair theirs = generate_keypair();
  // The responder peer gets its secret key in hex. It prints the port it listens on as its first
  // line of output.
  PythonPeer peer("responder " + to_hex(theirs.secret_key));
  ASSERT_TRUE(peer.started());
  std::string port = peer.read_line();
  ASSERT_FALSE(port.empty()) << "the peer printed no port";
  asio::io_context io;
  auto run = [&]() -> asio::awaitable<PairingResult<Exchange>> {
    // std::stoi reads the port's digits and stops at the newline that read_line keeps.
    auto socket =
        co_await connect_within(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(std::stoi(port))),
                                Deadline::after(std::chrono::seconds(10)));
    if (!socket)
      co_return std::move(socket).failure();
    // Our initiator is given the responder's static public key before the handshake starts.
    auto initiator = NoiseInitiator::create(ours, theirs.public_key);
    auto stream = co_await handshake_initiator(std::move(*socket), std::move(*initiator));
    if (stream) {
      EXPECT_EQ(stream->remote_static(), theirs.public_key);
    }
    co_return co_await exchange(std::move(stream));
  };
  auto result = start(io, run());
  run_all(io);
  ASSERT_TRUE(result->has_value());
  expect_exchange(**result, ours.public_key);
  // The peer must end on its own, with exit status 0.
  EXPECT_EQ(peer.wait(), 0);
}

TEST(NoiseInterop, DissononceInitiatorWithOurResponder) {
  KeyPair ours = generate_keypair();
  KeyPair theirs = generate_keypair();
  Loopback net;
  // The initiating peer needs its own secret key, our static public key and the loopback port. Our
  // responder is given no key of theirs, so it must learn that key in the handshake, which is
  // checked below.
  PythonPeer peer("initiator " + to_hex(theirs.secret_key) + " " + to_hex(ours.public_key) + " " +
                  std::to_string(net.endpoint().port()));
  ASSERT_TRUE(peer.started());
  auto run = [&]() -> asio::awaitable<PairingResult<Exchange>> {
    auto stream = co_await handshake_responder(co_await net.accept(), ours);
    if (stream) {
      EXPECT_EQ(stream->remote_static(), theirs.public_key);
    }
    co_return co_await exchange(std::move(stream));
  };
  auto result = start(net.io, run());
  run_all(net.io);
  ASSERT_TRUE(result->has_value());
  expect_exchange(**result, ours.public_key);
  EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
}  // namespace uvo::testing

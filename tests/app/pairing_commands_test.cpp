// Two command layers in one process pair over 127.0.0.1: the invite that
// show QR hands out, the responder's event and store, the initiator's faults
// with their texts, the responder's give-up and a shutdown that does not wait
// for it. Each waits on its condition with a deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/lan_addrs.h"
#include "app/paired_peer.h"
#include "app/pairing_commands.h"
#include "base/hex.h"
#include "base/quoted_text.h"
#include "pairing/invite.h"
#include "pairing/lan_messages.h"
#include "pairing/noise_link.h"
#include "pairing/peer_store.h"
#include "tests/app/command_fixture.h"
#include "tests/support/lan_test_util.h"

namespace uvo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

NetworkSettings loopback_probe() {
  return NetworkSettings{{}, "127.0.0.1:9"};
}

// A wall clock that a test moves on by hand.
class TestClock {
 public:
  // The lambda captures the shared pointer, not the value, so every copy handed to a device's
  // PairingTiming sees each later set_ahead. For example, set_ahead(4560) makes every call return
  // the real now plus 4560 seconds.
  std::function<Timestamp()> function() const {
    return [offset = offset_] { return Timestamp::now().plus_seconds(offset->load()); };
  }
  void set_ahead(std::int64_t seconds) { offset_->store(seconds); }

 private:
  // Atomic because the device's own threads read the offset while the test thread moves it.
  std::shared_ptr<std::atomic<std::int64_t>> offset_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

// The "pairing://complete" events of one device, as they come.
class Events {
 public:
  // Every event this device emits must be a pairing completion; any other name fails the test at
  // once. Payloads are kept in the order they arrive.
  explicit Events(HeadlessHost& host) : host_(host) {
    host_.set_event_sink([this](const EmittedEvent& event) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(event.name, "pairing://complete");
      payloads_.push_back(event.payload_json);
      arrived_.notify_all();
    });
  }
  // Clears the sink so the host never calls into a destroyed Events; as the last member of
  // PairingDevice, Events is destroyed before the device.
  ~Events() { host_.set_event_sink(nullptr); }

  // The next payload's text, or "" when none comes in time.
  std::string next(std::chrono::steady_clock::duration timeout = 20s) {
    std::unique_lock lock(mutex_);
    // Waits until some payload has not yet been returned; on timeout the "" makes an EXPECT_EQ
    // against the expected payload fail with a readable diff instead of hanging.
    if (!arrived_.wait_for(lock, timeout, [&] { return taken_ < payloads_.size(); }))
      return "";
    // Each payload is handed out once, oldest first, so two calls to next see two separate
    // completions.
    return payloads_[taken_++];
  }

 private:
  HeadlessHost& host_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Every payload received so far; taken_ is the index of the first one that next has not
  // returned.
  std::vector<std::string> payloads_;
  std::size_t taken_ = 0;
};

// A Device started with the loopback probe and the given timing. Its destructor checks that no
// secret files were left behind. Events is built from device.host(), so it must stay declared
// after device.
struct PairingDevice {
  explicit PairingDevice(PairingTiming timing = {}) : device(loopback_probe(), std::move(timing)) {
    auto started = device.start();
    EXPECT_TRUE(started.ok());
  }
  ~PairingDevice() { EXPECT_TRUE(device.leaked_secret_files().empty()); }

  Answer call(const std::string& name, const json& args) { return device.call(name, args.dump()); }
  // On a failed answer, returns null json rather than parsing error text. The caller's comparison
  // then fails instead of the parse throwing.
  json ok(const std::string& name, const json& args) {
    Answer answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
  json show_qr(const std::string& name = "Ann", const std::string& label = "laptop") {
    return ok("pairing_show_qr", {{"name", name}, {"device", label}});
  }
  Answer accept(const std::string& qr_text, const std::string& name = "Bo",
                const std::string& label = "phone") {
    return call("pairing_accept_invite",
                {{"qrText", qr_text}, {"ownName", name}, {"ownDevice", label}});
  }
  // Reads peers.json from disk, not from memory, so it shows what the next launch would load. A
  // missing file means no peers; a file that will not parse fails the test and also counts as
  // none.
  std::vector<StoredPeer> stored_peers() {
    if (!std::filesystem::exists(device.peers_path()))
      return {};
    auto store = read_peer_store(read_file(device.peers_path()));
    EXPECT_TRUE(store.ok());
    return store ? store->peers : std::vector<StoredPeer>{};
  }
  // The answer is a JSON string, converted here to std::string.
  std::string own_public_hex() { return ok("pairing_own_public_hex", json::object()); }

  Device device;
  Events events{device.host()};
};

// The payload of a failed pairing event. A plain nlohmann::json object keeps its keys sorted, so
// "error" comes before "status" in the dumped text compared against the event.
std::string error_event(const std::string& text) {
  return json{{"error", text}, {"status", "error"}}.dump();
}

// Whether a socket of this system listens on the port, read from the kernel's
// table so that looking does not take up the listener's one connection.
bool is_listening(std::uint16_t port) {
  // Only the IPv4 table is read, which covers every listener these tests open on 127.0.0.1.
  std::ifstream table("/proc/net/tcp");
  char suffix[8];
  // Local addresses in the table end in the port as four uppercase hex digits; port 41000 gives
  // ":A028".
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::string line;
  // Skips the header line.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The columns are slot, local address, remote address and state; state 0A is the kernel's
    // listening state, so a connected socket on the same port does not count.
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(suffix) && state == "0A")
      return true;
  }
  return false;
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  // Binding to port 0 lets the kernel pick a free loopback port. Closing the socket right after
  // leaves that port with no listener, so a connect to it is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
  socklen_t length = sizeof any;
  getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
  close(fd);
  return ntohs(any.sin_port);
}

// A listener whose connections the system accepts and nobody ever answers.
class SilentListener {
 public:
  // The socket listens with a backlog of 4 and never accepts. The kernel completes the TCP
  // connection, so the initiator's connect succeeds, but no byte ever comes back; that is what
  // drives the link timeout.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(fd_, 4);
    socklen_t length = sizeof any;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length);
    port_ = ntohs(any.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

std::string loopback(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A responder of our own making that serves one connection: the handshake,
// then `message` where its Identity belongs, then it waits for the close.
// `before_sending` runs once the handshake is done.
class MisbehavingResponder {
 public:
  // The acceptor binds a free loopback port at construction, so port() is known before any invite
  // is built. The serve coroutine is spawned before the io thread starts running it.
  explicit MisbehavingResponder(UvoMessage message, std::function<void()> before_sending = {})
      : message_(std::move(message)),
        before_sending_(std::move(before_sending)),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping the io context abandons serve wherever it waits, whether in accept or recv_frame, so
  // the join cannot hang on a peer that never closes.
  ~MisbehavingResponder() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const Key32& public_key() const { return own_.public_key; }

 private:
  asio::awaitable<void> serve() {
    // Serves exactly one connection; a second connect gets no handshake.
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // Speaks as a genuine Noise responder with own_, so the initiator's handshake succeeds
    // whenever its invite names public_key().
    auto stream = co_await handshake_responder(std::move(socket), own_);
    if (!stream)
      co_return;
    // Runs on the io thread after the handshake and before the message goes out. Tests use it to
    // change the initiator's state, such as blocking its store or importing an identity, in the
    // middle of its accept.
    if (before_sending_)
      before_sending_();
    if (auto sent = co_await send_message(*stream, message_); !sent)
      co_return;
    (void)co_await stream->recv_frame();
  }

  UvoMessage message_;
  std::function<void()> before_sending_;
  KeyPair own_ = generate_keypair();
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// Decodes the invite that a show_qr answer carries in qr_text, so a test can inspect or edit its
// fields.
PairingInvite decoded(const json& qr) {
  auto invite = PairingInvite::decode(qr["qr_text"].get<std::string>());
  EXPECT_TRUE(invite.ok());
  return *invite;
}

std::string encoded(const PairingInvite& invite) {
  auto text = invite.encode();
  EXPECT_TRUE(text.ok()) << text.error().display();
  return *text;
}

// Counts the entries of /proc/self/fd; comparing two counts taken the same way shows whether a
// call left a descriptor open.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(DiscoverLanAddrs, WithoutARouteOutTheInviteCarriesTheLoopbackAddress) {
  for (const char* target : {"127.0.0.1:9", "0.0.0.0:80", "[::1]:80", "not a target", ""}) {
    EXPECT_EQ(discover_lan_addrs(41000, target),
              std::vector<SocketAddr>{*parse_socket_addr("127.0.0.1:41000")})
        << target;
  }
}

// The first show_qr creates the identity, so the key it reports must equal the one that
// pairing_own_public_hex returns afterwards.
TEST(ShowQr, CreatesTheIdentityAndAnInviteForItsListener) {
  PairingDevice a;
  json qr = a.show_qr("Ann", "laptop");
  PairingInvite invite = decoded(qr);
  EXPECT_EQ(qr["own_public_hex"], a.own_public_hex());
  EXPECT_EQ(to_hex(invite.static_pk), qr["own_public_hex"]);
  EXPECT_EQ(invite.name, "Ann");
  EXPECT_EQ(invite.device, "laptop");
  EXPECT_EQ(invite.addrs, std::vector<std::string>{loopback(qr["listen_port"])});
  auto created = parse_iso8601(invite.created_at);
  auto expires = parse_iso8601(invite.expires_at);
  ASSERT_TRUE(created.ok() && expires.ok());
  // An invite expires exactly 3600 seconds after it was created.
  EXPECT_EQ(*expires, created->plus_seconds(3600));
  EXPECT_TRUE(qr["qr_svg"].get<std::string>().starts_with("<svg"));
  EXPECT_TRUE(is_listening(qr["listen_port"]));
  auto store = read_peer_store(read_file(a.device.peers_path()));
  ASSERT_TRUE(store.ok() && store->own_identity);
  EXPECT_EQ(store->own_identity->name, "Ann");
  EXPECT_EQ(store->own_identity->device, "laptop");
}

// The first show_qr saves Ann/laptop. The refused second call still overwrites the identity's
// names with "" and "phone", and it opens no descriptor, so no listener stays behind.
TEST(ShowQr, ARefusedNameIsStillSavedAndLeavesNoListener) {
  PairingDevice a;
  a.show_qr("Ann", "laptop");
  std::size_t descriptors = open_descriptors();
  Answer refused = a.call("pairing_show_qr", {{"name", ""}, {"device", "phone"}});
  EXPECT_EQ(refused, error("malformed invite: name must be non-empty"));
  EXPECT_EQ(open_descriptors(), descriptors);
  auto store = read_peer_store(read_file(a.device.peers_path()));
  ASSERT_TRUE(store.ok() && store->own_identity);
  EXPECT_EQ(store->own_identity->name, "");
  EXPECT_EQ(store->own_identity->device, "phone");
}

TEST(Pairing, BothStoresHoldEachOtherAndTheEventReportsTheInitiator) {
  PairingDevice a;
  PairingDevice b;
  json qr = a.show_qr();
  // The initiator's names reach the responder unchecked, as received.
  const std::string long_name(40, 'n');
  // A 40-character name and a device label holding a tab go to the responder and must come back
  // unchanged in its event and store.
  Answer accepted = b.accept(qr["qr_text"], long_name, "tab\there");
  ASSERT_TRUE(accepted.ok) << accepted.text;
  json peer = json::parse(accepted.text);
  std::string a_hex = a.own_public_hex();
  std::string b_hex = b.own_public_hex();
  std::string safety = b.ok("pairing_safety_number", {{"peerId", a_hex}});
  // ordered_json keeps the keys in the order written, so the answer's text must list id, names,
  // safety number and addresses in exactly this order.
  EXPECT_EQ(accepted.text, nlohmann::ordered_json({{"id", a_hex},
                                                   {"peer_name", "Ann"},
                                                   {"peer_device", "laptop"},
                                                   {"safety_number", safety},
                                                   {"peer_addrs", {loopback(qr["listen_port"])}}})
                               .dump());
  // Plain json sorts keys, so the event is expected with sorted keys. peer_addrs is empty because
  // the initiator advertises no addresses of its own.
  EXPECT_EQ(a.events.next(), json({{"peer",
                                    {{"id", b_hex},
                                     {"peer_addrs", json::array()},
                                     {"peer_device", "tab\there"},
                                     {"peer_name", long_name},
                                     {"safety_number", safety}}},
                                   {"status", "ok"}})
                                 .dump());
  ASSERT_EQ(b.stored_peers().size(), 1u);
  // The initiator remembers the addresses the invite advertised as its peer's last addresses.
  EXPECT_EQ(b.stored_peers()[0].last_addrs, peer["peer_addrs"]);
  ASSERT_EQ(a.stored_peers().size(), 1u);
  EXPECT_EQ(a.stored_peers()[0].name, long_name);
  EXPECT_TRUE(a.stored_peers()[0].last_addrs.empty());
  // The listener served its one connection.
  EXPECT_EQ(b.accept(qr["qr_text"]), error("could not connect to any advertised address: " +
                                           loopback(qr["listen_port"]) + ": Connection refused"));
}

// The peers a device lists, and those its peers.json holds for the next
// launch, by id.
std::pair<std::vector<std::string>, std::vector<std::string>> listed_and_stored(PairingDevice& d) {
  // Ids from the pairing_peers_list command next to ids read from peers.json. Comparing the two
  // shows whether memory and disk agree.
  std::vector<std::string> listed;
  for (const auto& peer : d.ok("pairing_peers_list", json::object()))
    listed.push_back(peer["id"]);
  std::vector<std::string> stored;
  for (const StoredPeer& peer : d.stored_peers())
    stored.push_back(peer.id);
  return {listed, stored};
}

// A folder where peers.json's temporary file goes fails every write of it.
void block_peer_store(PairingDevice& d) {
  // A directory at the temporary file's path makes every write fail with "Is a directory" until
  // unblock_peer_store removes it.
  std::filesystem::create_directory(d.device.data_dir() / "peers.json.tmp");
}
void unblock_peer_store(PairingDevice& d) {
  std::filesystem::remove(d.device.data_dir() / "peers.json.tmp");
}

// A pairing that cannot be stored is reported as failed and is not kept on
// either side of it; once the store can be written, pairing again works.
TEST(Pairing, APeerThatCannotBeStoredIsNotListed) {
  using Ids = std::vector<std::string>;
  PairingDevice a;
  PairingDevice b;
  json qr = a.show_qr();
  // Only the responder's store is blocked; the initiator's accept still succeeds.
  block_peer_store(a);
  ASSERT_TRUE(b.accept(qr["qr_text"]).ok);
  // The responder reports the write failure as its completion event.
  EXPECT_EQ(a.events.next(), error_event("io: Is a directory"));
  // The failed pairing leaves the peer neither in memory nor on disk.
  EXPECT_EQ(listed_and_stored(a), std::make_pair(Ids{}, Ids{}));
  unblock_peer_store(a);
  // A fresh invite is needed because the first invite's listener has already served its one
  // connection.
  ASSERT_TRUE(b.accept(a.show_qr()["qr_text"]).ok);
  EXPECT_EQ(json::parse(a.events.next())["status"], "ok");
  const Ids paired{b.own_public_hex()};
  EXPECT_EQ(listed_and_stored(a), std::make_pair(paired, paired));

  // The initiator's store fails once the handshake is done, after its
  // identity was written.
  PairingDevice c;
  const UvoMessage identity(Identity{"Rex", "responder"});
  // Blocks the initiator's store only after the handshake, once its identity has been written, so
  // only the peer's write fails.
  MisbehavingResponder refused(identity, [&] { block_peer_store(c); });
  // Builds an invite that names this responder's key and port, so the initiator's handshake with
  // it succeeds.
  auto invite_of = [](const MisbehavingResponder& responder) {
    return encoded(*PairingInvite::create(responder.public_key(), "Rex", "responder",
                                          {{*parse_socket_addr(loopback(responder.port()))}}));
  };
  EXPECT_EQ(c.accept(invite_of(refused)), error("io: Is a directory"));
  EXPECT_EQ(listed_and_stored(c), std::make_pair(Ids{}, Ids{}));
  unblock_peer_store(c);
  // A second responder, because each MisbehavingResponder serves one connection.
  MisbehavingResponder accepted(identity);
  ASSERT_TRUE(c.accept(invite_of(accepted)).ok);
  const Ids responder{to_hex(accepted.public_key())};
  EXPECT_EQ(listed_and_stored(c), std::make_pair(responder, responder));
}

// An initiator whose identity an import replaces while its handshake is
// under way spoke with a key it no longer has: the peer is not stored.
TEST(Pairing, APairingThatAnImportOvertookIsNotStored) {
  PairingDevice c;
  PairingDevice other;
  // Creates the other device's identity so that it has something to export.
  other.own_public_hex();
  const std::string passphrase = "correct horse battery staple";
  const std::string backup = other.ok("export_identity_backup", {{"passphrase", passphrase}});
  // Gives c an identity of its own first, so the import mid-handshake replaces a key that is
  // already in use.
  c.own_public_hex();
  // The import runs on the responder's io thread while c's accept is waiting for the Identity
  // message.
  MisbehavingResponder responder(UvoMessage(Identity{"Rex", "responder"}), [&] {
    EXPECT_TRUE(
        c.call("import_identity_backup", {{"envelopeJson", backup}, {"passphrase", passphrase}})
            .ok);
  });
  const std::string invite =
      encoded(*PairingInvite::create(responder.public_key(), "Rex", "responder",
                                     {{*parse_socket_addr(loopback(responder.port()))}}));
  // The accept fails with the identity-changed text once its key is no longer the device's key.
  EXPECT_EQ(c.accept(invite), error(std::string(kIdentityChangedText)));
  EXPECT_TRUE(c.stored_peers().empty());
}

// Each show_qr opens its own listener on its own port.
TEST(Pairing, TwoInvitesHaveTwoListenersAndEitherPairs) {
  PairingDevice a;
  PairingDevice b;
  json first = a.show_qr();
  json second = a.show_qr();
  EXPECT_NE(first["listen_port"], second["listen_port"]);
  ASSERT_TRUE(b.accept(second["qr_text"]).ok);
  EXPECT_TRUE(json::parse(a.events.next()).contains("peer"));
  // Accepting the second invite leaves the first one still listening.
  EXPECT_TRUE(is_listening(first["listen_port"]));
}

// An invite names the key that its responder speaks with. After an import
// the device has another: the open invite ends with a text that says so, and
// a new one pairs with the new key, both sides showing one safety number.
TEST(Pairing, AnImportEndsTheOpenInvitesAndANewInviteCarriesTheNewKey) {
  PairingDevice a;
  PairingDevice b;
  PairingDevice other;
  const std::string passphrase = "correct horse battery staple";
  const std::string other_hex = other.own_public_hex();
  const std::string backup = other.ok("export_identity_backup", {{"passphrase", passphrase}});

  // Opened before the import, so the invite names the key that the import is about to replace.
  json stale = a.show_qr();
  ASSERT_TRUE(a.ok("import_identity_backup", {{"envelopeJson", backup}, {"passphrase", passphrase}})
                  .is_object());
  // The import ends the open invite with a failed completion that carries the identity-changed
  // text.
  EXPECT_EQ(a.events.next(), error_event(std::string(kIdentityChangedText)));
  EXPECT_FALSE(is_listening(stale["listen_port"]));
  // The stale invite's port is closed, so accepting it fails.
  EXPECT_FALSE(b.accept(stale["qr_text"]).ok);

  json fresh = a.show_qr();
  // After the import the device's key is the one the backup came from.
  EXPECT_EQ(fresh["own_public_hex"], other_hex);
  Answer accepted = b.accept(fresh["qr_text"]);
  ASSERT_TRUE(accepted.ok) << accepted.text;
  EXPECT_EQ(json::parse(accepted.text)["id"], other_hex);
  json event = json::parse(a.events.next());
  ASSERT_EQ(event["status"], "ok") << event;
  // The responder's event, the initiator's answer and the responder's safety-number command must
  // all agree on one safety number.
  EXPECT_EQ(event["peer"]["safety_number"], json::parse(accepted.text)["safety_number"]);
  EXPECT_EQ(a.ok("pairing_safety_number", {{"peerId", b.own_public_hex()}}),
            json::parse(accepted.text)["safety_number"]);
}

TEST(Pairing, TheInvitesNamesAreStoredWhateverTheResponderCallsItself) {
  PairingDevice a;
  PairingDevice b;
  // The names are edited after decoding and re-encoded before the accept, while the responder's
  // listener was opened as Ann/laptop.
  PairingInvite invite = decoded(a.show_qr("Ann", "laptop"));
  invite.name = "Someone";
  invite.device = "else";
  Answer accepted = b.accept(encoded(invite));
  ASSERT_TRUE(accepted.ok) << accepted.text;
  // The initiator takes its peer's names from the invite it accepted, not from the Identity the
  // responder sends.
  EXPECT_EQ(json::parse(accepted.text)["peer_name"], "Someone");
  EXPECT_EQ(b.stored_peers()[0].name, "Someone");
  EXPECT_EQ(b.stored_peers()[0].device, "else");
}

TEST(Pairing, PairingAgainKeepsPairedAtAndTrust) {
  PairingDevice a;
  PairingDevice b;
  ASSERT_TRUE(b.accept(a.show_qr()["qr_text"]).ok);
  ASSERT_TRUE(a.events.next().find("\"ok\"") != std::string::npos);
  // Both sides mark each other verified before pairing again.
  a.ok("pairing_verify_peer", {{"peerId", b.own_public_hex()}});
  b.ok("pairing_verify_peer", {{"peerId", a.own_public_hex()}});
  StoredPeer on_a = a.stored_peers()[0];
  StoredPeer on_b = b.stored_peers()[0];

  // New names and a new listener port, so any field that gets updated shows a change.
  json again = a.show_qr("Ann", "desk");
  ASSERT_TRUE(b.accept(again["qr_text"], "Bob", "tablet").ok);
  ASSERT_TRUE(a.events.next().find("\"ok\"") != std::string::npos);
  ASSERT_EQ(a.stored_peers().size(), 1u);
  ASSERT_EQ(b.stored_peers().size(), 1u);
  // The loop runs over copies of the before and after pairs for both devices.
  for (auto [before, after] : {std::pair{on_a, a.stored_peers()[0]}, {on_b, b.stored_peers()[0]}}) {
    EXPECT_EQ(after.paired_at, before.paired_at);
    EXPECT_EQ(after.trust, Trust::Verified);
  }
  // Names and last addresses are replaced by those of the new pairing, while paired_at and trust
  // are kept.
  EXPECT_EQ(a.stored_peers()[0].name, "Bob");
  EXPECT_EQ(b.stored_peers()[0].device, "desk");
  EXPECT_EQ(b.stored_peers()[0].last_addrs,
            std::vector<std::string>{loopback(again["listen_port"])});
}

// ---- The initiator's faults: each with its text, and no peer stored ----

TEST(AcceptInvite, AnInviteIsAcceptedForFifteenMinutesPastItsExpiry) {
  PairingDevice a;
  TestClock clock;
  // Only b's clock is moved; a's listener keeps real time, so the responder has not given up.
  PairingDevice b(PairingTiming{.now = clock.function()});
  json qr = a.show_qr();
  PairingInvite invite = decoded(qr);

  // 3600 seconds to expiry plus 960 seconds is one minute past the 15-minute grace, so both
  // preview and accept refuse with the same text.
  clock.set_ahead(3600 + 16 * 60);
  const Answer expired = error("invite expired at " + invite.expires_at);
  EXPECT_EQ(b.call("pairing_preview_invite", {{"qrText", qr["qr_text"]}}), expired);
  EXPECT_EQ(b.accept(qr["qr_text"]), expired);
  // The refused accept writes no peers.json.
  EXPECT_FALSE(std::filesystem::exists(b.device.peers_path()));

  // 3600 + 600 seconds is 10 minutes past expiry, inside the grace, so the same invite is
  // accepted.
  clock.set_ahead(3600 + 10 * 60);
  EXPECT_TRUE(b.call("pairing_preview_invite", {{"qrText", qr["qr_text"]}}).ok);
  EXPECT_TRUE(b.accept(qr["qr_text"]).ok);
}

TEST(AcceptInvite, AKeyThatIsNotTheRespondersFailsTheHandshake) {
  PairingDevice a;
  PairingDevice b;
  json qr = a.show_qr();
  PairingInvite invite = decoded(qr);
  Key32 other = fresh_public_key();
  // The invite now names a fresh key while the listener still answers with a's key.
  invite.static_pk.assign(other.begin(), other.end());
  // The responder cannot decrypt the handshake and closes, so the initiator sees only an early end
  // of stream.
  EXPECT_EQ(b.accept(encoded(invite)), error("io: early eof"));
  EXPECT_EQ(a.events.next(), error_event("Noise handshake failed: decrypt error"));
  EXPECT_TRUE(b.stored_peers().empty());
  EXPECT_TRUE(a.stored_peers().empty());
  // A failed handshake uses up the listener, which closes.
  EXPECT_FALSE(is_listening(qr["listen_port"]));
}

// A device that accepts its own invite would store itself as its peer. It
// refuses before it connects, so the invite still waits for the other device.
TEST(AcceptInvite, ADeviceRefusesItsOwnInvite) {
  PairingDevice a;
  json qr = a.show_qr();
  // The refusal comes before any connection, so the listener stays free for another device.
  EXPECT_EQ(a.accept(qr["qr_text"]), error(std::string(kOwnInviteText)));
  EXPECT_TRUE(a.stored_peers().empty());
  EXPECT_TRUE(is_listening(qr["listen_port"]));
  PairingDevice b;
  EXPECT_TRUE(b.accept(qr["qr_text"]).ok);
  // a lists only b, not itself.
  EXPECT_EQ(listed_and_stored(a).first, std::vector<std::string>{b.own_public_hex()});
}

TEST(AcceptInvite, AnAddressThatRefusesIsFollowedByTheNext) {
  PairingDevice a;
  PairingDevice b;
  json qr = a.show_qr();
  PairingInvite invite = decoded(qr);
  std::string refusing = loopback(closed_port());
  // A refusing address is placed before the working one.
  invite.addrs.insert(invite.addrs.begin(), refusing);
  Answer accepted = b.accept(encoded(invite));
  ASSERT_TRUE(accepted.ok) << accepted.text;
  // The stored addresses are every address the invite advertised, in invite order, including the
  // one that refused.
  EXPECT_EQ(json::parse(accepted.text)["peer_addrs"],
            json::array({refusing, loopback(qr["listen_port"])}));
}

TEST(AcceptInvite, WhenEveryAddressRefusesTheLastOneIsNamed) {
  PairingDevice a;
  PairingDevice b;
  PairingInvite invite = decoded(a.show_qr());
  std::string last = loopback(closed_port());
  // Two closed ports; the error names the last address tried.
  invite.addrs = {loopback(closed_port()), last};
  EXPECT_EQ(b.accept(encoded(invite)),
            error("could not connect to any advertised address: " + last + ": Connection refused"));
  EXPECT_TRUE(b.stored_peers().empty());
}

TEST(AcceptInvite, AStallingResponderTimesOut) {
  PairingDevice a;
  // The 300 ms link timeout keeps the test short; the text reports that value.
  PairingDevice b(PairingTiming{.link_timeout = 300ms});
  SilentListener silent;
  PairingInvite invite = decoded(a.show_qr());
  // The silent listener takes the connection but sends no handshake reply.
  invite.addrs = {loopback(silent.port())};
  EXPECT_EQ(b.accept(encoded(invite)), error("io: timed out after 300 ms"));
  EXPECT_TRUE(b.stored_peers().empty());
}

// The initiator's failure quotes what came in its place whole while it is
// short; a 1 MiB message is cut to 256 characters.
TEST(AcceptInvite, AnotherMessageInPlaceOfTheIdentityIsQuotedShort) {
  // 1 << 20 is 1048576 bytes of 0xFF, so its debug text is far longer than the 256-character cut.
  const UvoMessage vault(VaultTransfer{"v.json", Bytes(1 << 20, 0xFF), std::nullopt, 5});
  const std::string vault_start = "VaultTransfer { filename: \"v.json\", vault_bytes: [255, 255, ";
  // A Ping is quoted whole; the vault is expected exactly as shorten_quoted cuts its debug text.
  const std::pair<UvoMessage, std::string> cases[] = {
      {Ping{}, "Ping"},
      {vault, shorten_quoted(test::fmt_debug(vault))},
  };
  for (const auto& [message, quoted] : cases) {
    PairingDevice b;
    MisbehavingResponder responder(message);
    PairingInvite invite =
        *PairingInvite::create(responder.public_key(), "Rex", "responder",
                               {{*parse_socket_addr(loopback(responder.port()))}});
    Answer answer = b.accept(encoded(invite));
    EXPECT_EQ(answer, error("expected Identity from responder, got " + quoted));
    // 256 quoted characters plus the fixed prefix stay under 400, so the cut holds for the whole
    // message.
    EXPECT_LE(answer.text.size(), 400u);
    EXPECT_TRUE(b.stored_peers().empty());
  }
  // The shortened quote keeps the head of the debug text, so the message kind and filename stay
  // readable.
  EXPECT_TRUE(shorten_quoted(test::fmt_debug(vault)).starts_with(vault_start));
}

TEST(PreviewInvite, ShowsTheInviteAndTouchesNothing) {
  PairingDevice a;
  PairingDevice b;
  json qr = a.show_qr("Ann", "laptop");
  PairingInvite invite = decoded(qr);
  // ordered_json fixes the expected key order of the preview answer.
  EXPECT_EQ(b.call("pairing_preview_invite", {{"qrText", qr["qr_text"]}}),
            ok(nlohmann::ordered_json({{"name", "Ann"},
                                       {"device", "laptop"},
                                       {"public_hex", qr["own_public_hex"]},
                                       {"addrs", invite.addrs},
                                       {"expires_at", invite.expires_at}})
                   .dump()));
  // A preview writes no peers.json.
  EXPECT_FALSE(std::filesystem::exists(b.device.peers_path()));
}

// ---- The responder's end ----

TEST(Responder, StopsWaitingOnceTheInviteCanNoLongerBeAccepted) {
  TestClock clock;
  // A 20 ms recheck makes the responder notice clock moves quickly, rather than waiting out the
  // real hour.
  PairingDevice a(PairingTiming{.clock_recheck = 20ms, .now = clock.function()});
  TestClock b_clock;
  PairingDevice b(PairingTiming{.now = b_clock.function()});
  json first = a.show_qr();
  json second = a.show_qr();

  // Shortly before the end the invite still pairs. The clocks run on, so the
  // margin covers a slow accept on a loaded machine.
  clock.set_ahead(3600 + 870);
  b_clock.set_ahead(3600 + 870);
  ASSERT_TRUE(b.accept(first["qr_text"]).ok);
  EXPECT_TRUE(json::parse(a.events.next()).contains("peer"));

  // 3600 + 900 seconds reaches the end of the grace, so the responder of the second invite gives
  // up with a failed event naming its expiry.
  clock.set_ahead(3600 + 900);
  EXPECT_EQ(a.events.next(),
            error_event("accept: timed out: invite expired at " + decoded(second).expires_at));
  EXPECT_FALSE(is_listening(second["listen_port"]));
  // Giving up on one invite leaves the peer from the other stored.
  EXPECT_EQ(a.stored_peers().size(), 1u);
}

// Ends the device on another thread; true when that took less than `bound`.
bool ends_within(std::unique_ptr<PairingDevice> device, std::chrono::seconds bound) {
  // The device is destroyed on a detached thread, so a shutdown that hangs makes this return false
  // rather than hanging the test. The shared promise outlives this function in that case.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([device = std::move(device), done]() mutable {
    device.reset();
    done->set_value();
  }).detach();
  return ended.wait_for(bound) == std::future_status::ready;
}

TEST(Responder, AWaitingResponderDoesNotHoldTheShutdown) {
  auto a = std::make_unique<PairingDevice>();
  json qr = a->show_qr();
  // The device still has an open invite whose listener waits for a connection.
  EXPECT_TRUE(ends_within(std::move(a), 10s));
  EXPECT_FALSE(is_listening(qr["listen_port"]));
}

TEST(Responder, AStalledConnectionDoesNotHoldTheShutdown) {
  auto a = std::make_unique<PairingDevice>();
  json qr = a->show_qr();
  // A plain socket that connects and then never sends a byte.
  int stalled = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(qr["listen_port"].get<std::uint16_t>());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // Once the connection is accepted the listener is gone; the exchange then
  // waits on the silence.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       is_listening(qr["listen_port"]) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  // The listener is gone only after the device has accepted the connection, so the shutdown below
  // happens while the exchange waits on the silent socket.
  ASSERT_FALSE(is_listening(qr["listen_port"]));
  EXPECT_TRUE(ends_within(std::move(a), 10s));
  // Closed only after the shutdown, so the peer's silence lasts through it.
  close(stalled);
}

}  // namespace
}  // namespace uvo::testing

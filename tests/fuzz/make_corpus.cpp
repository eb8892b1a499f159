// Writes the seed corpus of every fuzz target, valid inputs made with the
// encoders themselves: make_corpus <corpus folder> <store fixtures folder>.
// The seeds are committed; this program is kept to make them again when a
// format changes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "pairing/backup_envelope.h"
#include "pairing/backup_payload.h"
#include "pairing/invite.h"
#include "pairing/lan_messages.h"
#include "pairing/sealed_vault.h"
#include "relay/relay_message.h"
#include "relay/relay_payloads.h"
#include "tests/support/cbor_tree.h"
#include "tests/support/lan_test_util.h"

namespace {

using namespace uvo;
namespace fs = std::filesystem;

class Seeds {
 public:
  // Makes the target's folder and any missing parents. Files already there are not removed.
  Seeds(const fs::path& root, const std::string& target) : folder_(root / target) {
    fs::create_directories(folder_);
  }
  void add(const std::string& text) { add(Bytes(text.begin(), text.end())); }
  // Seeds are named seed-1, seed-2 and so on, in the order added. count_ starts at zero for each
  // Seeds, so running again overwrites the same names.
  void add(const Bytes& bytes) {
    std::ofstream out(folder_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Copies the file byte for byte. A file that cannot be opened reads as nothing and gives an
  // empty seed.
  void add_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    add(std::string(std::istreambuf_iterator<char>(in), {}));
  }

 private:
  fs::path folder_;
  int count_ = 0;
};

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Thirty-two bytes, each equal to fill.
Bytes key(std::uint8_t fill) {
  return Bytes(32, fill);
}

// One encoding for each item, covering unsigned, negative, byte, text, array, map, float, simple
// and tagged items, plus nesting.
void cbor_seeds(Seeds seeds) {
  using cbor::Value;
  std::vector<Value> items = {
      Value::uint(0),
      Value::uint(1'000'000'000'000),
      Value::negative(41),
      Value::bytes_of("\x01\x02\x03"),
      Value::text("grüß"),
      Value::array({Value::uint(1), Value::text("a"), Value::null()}),
      Value::map(
          {{Value::text("type"), Value::text("ping")}, {Value::uint(1), Value::boolean(true)}}),
      Value::float64(1.5),
      Value::uint(1).tagged(24),
      Value::array({Value::map({{Value::text("k"), Value::array({Value::undefined()})}})}),
  };
  for (const Value& item : items)
    seeds.add(cbor::encode(item));
  // Forms that only the decoder takes: indefinite lengths and a half float.
  seeds.add(Bytes{0x9f, 0x01, 0x5f, 0x41, 0x61, 0xff, 0xff});
  seeds.add(Bytes{0xf9, 0x3c, 0x00});
}

void lan_seeds(Seeds seeds) {
  // The first transfer has bytes, a note and a time. The second has empty bytes, no note and a
  // zero time, covering the empty forms.
  seeds.add(test::encode(UvoMessage(
      VaultTransfer{"vault.json", bytes_of("{\"v\":1}"), "for you", 1'700'000'000'000})));
  seeds.add(test::encode(UvoMessage(VaultTransfer{"a.txt", {}, std::nullopt, 0})));
  seeds.add(test::encode(UvoMessage(Identity{"Ada", "desk"})));
  seeds.add(test::encode(UvoMessage(Ping{})));
  seeds.add(test::encode(UvoMessage(Pong{})));
}

// Frames with their two-byte lengths, of a message cut into fragments.
Bytes framed_fragments(std::size_t length) {
  // Each byte is i times 7, cut to eight bits: i = 40 gives 280, stored as 24.
  Bytes message(length);
  for (std::size_t i = 0; i < length; ++i)
    message[i] = static_cast<std::uint8_t>(i * 7);
  auto fragments = test::fragment_message(message);
  Bytes out;
  for (const Bytes& fragment : *fragments) {
    // The length goes high byte first: a 300-byte fragment is framed by 0x01, 0x2C.
    out.push_back(static_cast<std::uint8_t>(fragment.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(fragment.size()));
    out.insert(out.end(), fragment.begin(), fragment.end());
  }
  return out;
}

// The first byte picks the rules and a union (4 to 7) or a record (0 to 3).
void cbor_record_seeds(Seeds seeds) {
  using cbor::Value;
  auto sample = [](std::string name) {
    return Value::map({{Value::text("name"), Value::text(std::move(name))},
                       {Value::text("blob"), Value::array({Value::uint(1), Value::uint(200)})},
                       {Value::text("note"), Value::null()},
                       {Value::text("n"), Value::uint(7)},
                       {Value::text("flag"), Value::boolean(true)}});
  };
  const Value items[] = {
      Value::map({{Value::text("type"), Value::text("sample-v1")},
                  {Value::text("name"), Value::text("a")},
                  {Value::text("blob"), Value::bytes_of("xy")},
                  {Value::text("n"), Value::uint(1)},
                  {Value::text("flag"), Value::boolean(false)}}),
      Value::array({Value::text("holder-v1"), Value::array({sample("b")}),
                    Value::array({Value::text("t")}),
                    Value::array({Value::array({Value::uint(0), Value::uint(255)})}),
                    Value::uint(1'000'000'000'000)}),
      Value::array({Value::text("unit-v1")}),
      Value::map({{Value::text("samples"), Value::array({sample("c"), sample("d")})},
                  {Value::uint(1), Value::array({})},
                  {Value::text("ids"), Value::array({})},
                  {Value::text("big"), Value::uint(3)},
                  {Value::text("x"), Value::array({Value::map({})})}}),
  };
  // Eight modes times four items give 32 seeds. The first item has a `type` entry, the map form
  // that read_tagged looks for. The second and third lead with a text, its array form. The fourth
  // has an unsigned key, which field_for_key takes only under position_keys.
  for (std::uint8_t mode = 0; mode < 8; ++mode) {
    for (const Value& item : items) {
      Bytes seed{mode};
      Bytes encoded = cbor::encode(item);
      seed.insert(seed.end(), encoded.begin(), encoded.end());
      seeds.add(seed);
    }
  }
}

void fragment_seeds(Seeds seeds) {
  seeds.add(framed_fragments(0));
  seeds.add(framed_fragments(100));
  // 70,000 is more than the 65,535 that a two-byte frame length can hold.
  seeds.add(framed_fragments(70'000));
}

void invite_seeds(Seeds seeds) {
  // The public key is 32 bytes, all set to 9. The addresses cover an IPv4 form and a bracketed
  // IPv6 form.
  Key32 pk{};
  pk.fill(9);
  std::vector<SocketAddr> addrs;
  for (const char* text : {"192.168.1.20:41000", "[fe80::1]:41000"})
    addrs.push_back(*parse_socket_addr(text));
  auto invite = PairingInvite::create(pk, "Ada", "desk", addrs, Timestamp{1'767'225'600, 5});
  std::string text = *invite->encode();
  seeds.add(text);
  // The same invite, padded with whitespace on both sides.
  seeds.add("  " + text + "\n");
}

void relay_seeds(Seeds seeds) {
  using M = RelayMessage;
  std::vector<M> messages = {
      M::Deliver{key(1), bytes_of("envelope")},
      M::DeliverResult{Bytes(16, 2)},
      M::Fetch{50},
      M::FetchResult{{WireEnvelope{Bytes(16, 3), key(4), bytes_of("hello"), 1'700'000'000}}, true},
      M::Ack{{Bytes(16, 3), Bytes(16, 5)}},
      M::AckResult{2},
      M::Error{"rate_limited", "slow down"},
      M::Hello{"1", 65'453},
      M::LinkAttach{},
      M::LinkAttachAck{"1", 60'000},
      M::LinkTunnel{key(6), bytes_of("payload")},
      M::LinkInbound{key(7), bytes_of("payload")},
      M::LinkUnreachable{key(8)},
  };
  // Each message is encoded into a fresh buffer, so every seed holds exactly one message.
  for (const M& message : messages) {
    Bytes out;
    encode_relay_message(message, out);
    seeds.add(out);
  }
}

void text_seeds(const fs::path& root) {
  Seeds base64url(root, "fuzz_base64url");
  // Inputs of 0 to 5 bytes give every remainder modulo 3, so base64url output ends in each
  // possible partial group.
  for (std::string_view text : {"", "f", "fo", "foo", "foob", "fooba"})
    base64url.add(b64url_encode(text));
  base64url.add(b64url_encode(key(0xfb)));
  // The same id, once in lower case and once in upper case.
  Seeds hex(root, "fuzz_hex_id");
  hex.add(std::string("3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29"));
  hex.add(std::string("3B6A27BCCEB6A42D62A3A8D02A6F0D73653215771DE243A63AC048A18B59DA29"));
  Seeds iso(root, "fuzz_iso8601");
  // Besides the plain extended form, these cover the reduced form, the basic form with a comma
  // decimal, an ordinal date, a week date, a leap second and an expanded year.
  for (const char* text : {"1970-01-01T00:00:00.000000000Z", "2024-03-01T13:00:00+01:00",
                           "2024-03-01T13:00+01", "20240301T130000,5-0130", "2024-061T12:00:00Z",
                           "2024-W09-5T12:00:00.25Z", "+002024-03-01T12:00:60Z"})
    iso.add(std::string(text));
  Seeds args(root, "fuzz_command_args");
  // Includes an empty argument text and a JSON null, next to objects whose payload is an object in
  // one seed and an array in another.
  for (const char* text : {"{}", "", "null", R"({"text":"vault text"})",
                           R"({"payload":{"filename":"a.json","text":"t"}})",
                           R"({"payload":["a.txt","t"],"note":null})",
                           R"({"peerId":"ab","bytes":[0,255],"addrs":["x"]})"})
    args.add(std::string(text));
  Seeds lines(root, "fuzz_request_line");
  // The two adjacent raw literals join into one line. The last three lines put args before cmd,
  // use an array, and give cmd as a number.
  for (const char* text : {R"({"cmd":"pairing_own_public_hex"})",
                           R"({"cmd":"chat_send","args":{"peerId":"ab",)"
                           R"("text":"x"},"id":7})",
                           R"({"args":[1],"cmd":"x"})", R"([])", R"({"cmd":1})"})
    lines.add(std::string(text));
}

void store_seeds(const fs::path& root, const fs::path& fixtures) {
  Seeds peers(root, "fuzz_peer_store");
  for (const char* name : {"peers-empty.json", "peers-two.json", "peers-legacy-secret.json"})
    peers.add_file(fixtures / name);
  Seeds chats(root, "fuzz_chat_store");
  for (const char* name : {"chat-empty.json", "chat-two.json"})
    chats.add_file(fixtures / name);
}

void document_seeds(const fs::path& root, const fs::path& fixtures) {
  Seeds sealed(root, "fuzz_sealed_vault");
  // Sealed under the same phrase as kPhrase in fuzz_sealed_vault, so that target can open this
  // seed.
  sealed.add(*seal_vault("{\"v\":1,\"ct\":\"abc\"}", "tiger lamp river"));
  // A hand-written document with the schema name and short base64 fields.
  sealed.add(std::string(R"({"ciphertext":"AAAA","nonce":"AAAA","schema":"UVO-SEAL-V1"})"));
  Seeds backup(root, "fuzz_backup_envelope");
  backup.add(
      write_backup_envelope({std::string(kBackupSchema), "2026-01-01T00:00:00.000000000Z", "0.29.0",
                             b64url_encode(Bytes(24, 1)), b64url_encode(Bytes(40, 2))}));
  // The envelope written by hand as a five-element array, next to the one written by
  // write_backup_envelope.
  backup.add(std::string(R"(["UVO-IDENTITY-BACKUP-V1","t","0.29.0","AQ","Ag"])"));
  std::ifstream in(fixtures / "peers-two.json");
  // The payload seed reuses the peers of the peers-two.json fixture, so the fixtures folder must
  // hold it.
  PeerStore store = *read_peer_store(std::string(std::istreambuf_iterator<char>(in), {}));
  OwnIdentity identity{b64url_encode(key(1)), b64url_encode(key(2)), "Ada", "desk",
                       "2026-01-01T00:00:00.000000000Z"};
  backup.add(*BackupPayload{std::string(kPeerStoreSchema), identity, store.peers}.serialize());
}

void payload_seeds(Seeds seeds) {
  seeds.add(encode_relay_chat_payload({"m-1", "{\"v\":1,\"ct\":\"x\"}", 1'700'000'000'000}));
  seeds.add(encode_relay_vault_payload(
      {"vault.json", "for you", 1'700'000'000'000, bytes_of("{\"v\":1,\"ct\":\"abc\"}")}));
  // A vault with no note, a zero time and empty bytes.
  seeds.add(encode_relay_vault_payload({"a.txt", std::nullopt, 0, {}}));
  // An escaped character and a negative-zero timestamp.
  seeds.add(std::string(R"({"type":"chat-v1","msg_id":"m","text":"caf\u00e9","timestamp":-0})"));
  // \xff is not valid UTF-8, so this seed reaches the lossy copy that envelope_text makes. It has
  // neither msg_id nor timestamp, so check_chat stops before its round trip.
  seeds.add(std::string("{\"type\":\"chat-v1\",\"text\":\"\xff\"}"));
}

}  // namespace

int main(int argc, char** argv) {
  // Both folders are required. Any other number of arguments prints the usage and exits with 2.
  if (argc != 3) {
    std::cerr << "usage: make_corpus <corpus folder> <store fixtures folder>\n";
    return 2;
  }
  fs::path root = argv[1];
  fs::path fixtures = argv[2];
  // Each target gets its own folder under root, named after that target.
  cbor_seeds(Seeds(root, "fuzz_cbor"));
  cbor_record_seeds(Seeds(root, "fuzz_cbor_record"));
  lan_seeds(Seeds(root, "fuzz_lan_message"));
  fragment_seeds(Seeds(root, "fuzz_lan_fragments"));
  invite_seeds(Seeds(root, "fuzz_invite"));
  relay_seeds(Seeds(root, "fuzz_relay_message"));
  payload_seeds(Seeds(root, "fuzz_relay_payloads"));
  text_seeds(root);
  store_seeds(root, fixtures);
  document_seeds(root, fixtures);
  return 0;
}

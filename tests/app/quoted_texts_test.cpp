// Every failure that quotes what a file, a stored peer or the page's
// arguments held, reached through the commands and start-up: a quoted part
// of up to 256 characters stays whole, and a longer one is cut, so that no
// answer grows with what it quotes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using nlohmann::json;
using Files = std::map<std::string, std::string>;

// Appended after a cut quote; it is three bytes, so a cut quote is 259 bytes long.
const std::string kEllipsis = "\xE2\x80\xA6";
// A few quoted parts of 256 characters and the texts around them.
constexpr std::size_t kMaxAnswer = 1100;

// `length` must be at least `lead.size()`; filled("1e", '9', 256) is "1e" followed by 254 nines.
std::string filled(std::string lead, char fill, std::size_t length) {
  return lead + std::string(length - lead.size(), fill);
}

// How a failure shows a quoted part of ASCII text.
std::string shown(const std::string& value) {
  // Counts bytes, which equal characters only for ASCII; a mebibyte of 'x' shows as 256 'x' plus
  // the ellipsis.
  return value.size() <= 256 ? value : value.substr(0, 256) + kEllipsis;
}

// Writes each named file into the device's data folder before start-up reads it.
void place(Device& device, const Files& files) {
  for (const auto& [name, content] : files)
    write_file(device.data_dir() / name, content);
}

// Why start-up on a data folder holding `files` failed.
std::string start_up_failure(const Files& files) {
  // A fresh device each time, so no case sees another case's files or state.
  Device device;
  place(device, files);
  auto started = device.start();
  // A successful start returns a text no expected failure equals, so the comparison fails visibly.
  return started ? std::string("(started)") : started.error();
}

// The failure of one command on a device started on `files`.
std::string command_failure(const std::string& command, const std::string& args,
                            const Files& files = {}) {
  Device device;
  place(device, files);
  if (auto started = device.start(); !started)
    return "(start-up failed: " + started.error() + ")";
  Answer answer = device.call(command, args);
  // Success is wrapped in a marked text for the same reason: it can never match an expected
  // failure.
  return answer.ok ? "(answered " + answer.text + ")" : answer.text;
}

// A store whose one peer has `addr` as its only address, and that peer's id.
std::pair<Files, std::string> peer_with_addr(const std::string& addr) {
  // A fresh key each call, so each store has its own peer id.
  StoredPeer peer = make_peer("Ann", fresh_public_key());
  peer.last_addrs = {addr};
  PeerStore store = PeerStore::empty();
  store.peers = {peer};
  // The encoded store becomes peers.json, and the id is returned so the send names this peer.
  return {{{"peers.json", *encode_peer_store(store)}}, peer.id};
}

std::string direct_send_failure(const std::string& addr) {
  auto [files, id] = peer_with_addr(addr);
  // One byte and a filename make the arguments valid, so the failure comes from trying the stored
  // address.
  json args = {{"peerId", id}, {"vaultBytes", {1}}, {"filename", "v.json"}};
  return command_failure("pairing_send_vault", args.dump(), files);
}

std::string unseal_failure(const std::string& sealed) {
  return command_failure("unseal_vault_cmd",
                         json{{"sealedJson", sealed}, {"sealPhrase", "p"}}.dump());
}

TEST(QuotedTexts, AShortPartIsQuotedWholeAndALongOneIsCut) {
  // An exponent of 254 nines is far beyond double range, so parsing reports overflow and quotes
  // the number; `digits` is 100,000 nines and overflows too.
  const std::string overflowing = filled("1e", '9', 256);  // beyond any double
  const std::string digits(100'000, '9');
  const std::string name(256, 'x');
  const std::string mebibyte(1 << 20, 'x');
  // `whole` must be quoted uncut and `cut` must be shortened. `failure` runs the scenario and
  // `text` builds the expected message from the raw value and its shown form.
  struct Case {
    const char* what;
    std::string whole;  // 256 characters
    std::string cut;    // far more
    std::function<std::string(const std::string& value)> failure;
    std::function<std::string(const std::string& value, const std::string& shown)> text;
  };
  const Case cases[] = {
      {"a number in the peer store", overflowing, digits,
       [](const std::string& v) {
         return start_up_failure({{"peers.json", "{\"schema\":" + v + "}"}});
       },
       [](const std::string&, const std::string& s) {
         // The peer store's failure carries an "internal bug" part that the chat store's does not.
         return "peer store init: internal bug: store decode: number overflow parsing '" + s + "'";
       }},
      {"a number in the chat store", overflowing, digits,
       [](const std::string& v) {
         return start_up_failure({{"chat-messages.json", "{\"schema\":" + v + "}"}});
       },
       [](const std::string&, const std::string& s) {
         return "chat store init: chat store decode: number overflow parsing '" + s + "'";
       }},
      {"the peer store's schema", name, mebibyte,
       [](const std::string& v) {
         json store = {{"schema", v}, {"version", "1"}, {"peers", json::array()}};
         return start_up_failure({{"peers.json", store.dump()}});
       },
       [](const std::string&, const std::string& s) {
         return "peer store init: internal bug: unsupported store schema: " + s +
                " (expected UVO-PEER-STORE-V1)";
       }},
      {"a number in a backup file", overflowing, digits,
       [](const std::string& v) {
         json args = {{"envelopeJson", "{\"schema\":" + v + "}"}, {"passphrase", "p"}};
         return command_failure("import_identity_backup", args.dump());
       },
       [](const std::string&, const std::string& s) {
         return "internal bug: envelope parse: number overflow parsing '" + s + "'";
       }},
      {"a number in a sealed vault", overflowing, digits,
       [](const std::string& v) { return unseal_failure("{\"schema\":" + v + "}"); },
       [](const std::string&, const std::string& s) {
         return "internal bug: sealed json parse: number overflow parsing '" + s + "'";
       }},
      {"a sealed vault that breaks off in a string", filled("\"", 'x', 256),
       filled("\"", 'x', 1 << 20),
       [](const std::string& v) { return unseal_failure("{\"schema\":" + v); },
       [](const std::string& v, const std::string& s) {
         // The column is 10, the length of `{"schema":`, plus the value's length plus one, because
         // the reader runs one past the end of input; for the 256-character value that is 267.
         return "internal bug: sealed json parse: parse error at line 1, column " +
                std::to_string(10 + v.size() + 1) +
                ": syntax error while parsing value - invalid string: missing closing quote; "
                "last read: '" +
                s + "'";
       }},
      {"a sealed vault's schema", name, mebibyte,
       [](const std::string& v) {
         return unseal_failure(json{{"schema", v}}.dump());
       },
       [](const std::string&, const std::string& s) {
         return "internal bug: unsupported seal schema: " + s;
       }},
      {"a number among the arguments", overflowing, digits,
       [](const std::string& v) {
         // An overflowing number as `peerId` fails while parsing, before the key is checked, so no
         // key is named.
         return command_failure("pairing_unpair", "{\"peerId\":" + v + "}");
       },
       [](const std::string&, const std::string& s) {
         return "invalid args for command `pairing_unpair`: number overflow parsing '" + s + "'";
       }},
      {"a text argument of the wrong type", name, mebibyte,
       [](const std::string& v) {
         return command_failure("pairing_send_vault",
                                json{{"peerId", "p"}, {"vaultBytes", v}}.dump());
       },
       [](const std::string&, const std::string& s) {
         return "invalid args `vaultBytes` for command `pairing_send_vault`: invalid type: string "
                "\"" +
                s + "\", expected a sequence";
       }},
      {"a fraction among the bytes", filled("0.", '0', 256), filled("0.", '0', 1 << 20),
       [](const std::string& v) {
         return command_failure("pairing_send_vault",
                                "{\"peerId\":\"p\",\"vaultBytes\":[" + v + "]}");
       },
       [](const std::string&, const std::string& s) {
         return "invalid args `vaultBytes` for command `pairing_send_vault`: invalid type: "
                "floating "
                "point `" +
                s + "`, expected u8";
       }},
      {"a peer id that is not stored", name, mebibyte,
       [](const std::string& v) {
         return command_failure("pairing_safety_number", json{{"peerId", v}}.dump());
       },
       [](const std::string&, const std::string& s) { return "unknown peer: " + s; }},
      {"a peer id to unpair", name, mebibyte,
       [](const std::string& v) {
         return command_failure("pairing_unpair", json{{"peerId", v}}.dump());
       },
       [](const std::string&, const std::string& s) { return "peer not found: " + s; }},
      {"a stored address that does not parse", name, mebibyte, direct_send_failure,
       [](const std::string&, const std::string& s) {
         return "could not reach any peer address: bad addr " + s +
                ": invalid socket address syntax";
       }},
      // Port 0, written with many leading zeros, refuses at once.
      {"a stored address that refuses", filled("127.0.0.1:", '0', 256),
       filled("127.0.0.1:", '0', 1 << 20), direct_send_failure,
       [](const std::string&, const std::string& s) {
         return "could not reach any peer address: " + s + ": Connection refused";
       }},
  };
  // Each case runs twice: the 256-character value must appear whole, and the long one must appear
  // as `shown` gives it.
  for (const Case& c : cases) {
    ASSERT_EQ(c.whole.size(), 256u) << c.what;
    EXPECT_EQ(c.failure(c.whole), c.text(c.whole, c.whole)) << c.what;
    // Compared whole, shown only in part: a text that quotes 1 MiB is the fault.
    std::string failure = c.failure(c.cut);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failing case from printing a megabyte; only the
    // size and the first 400 bytes are shown.
    EXPECT_TRUE(failure == c.text(c.cut, shown(c.cut)))
        << c.what << ": " << failure.size() << " bytes: " << failure.substr(0, 400);
    // Holds only if every quoted part was cut to 256 characters.
    EXPECT_LT(failure.size(), kMaxAnswer) << c.what;
  }
}

}  // namespace
}  // namespace uvo::testing

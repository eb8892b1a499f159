/*
 * Drives the backup commands end to end through started test devices: status, export of a
 * passphrase-sealed envelope, the saving of a file that counts as a backup, and an import that
 * merges peers and puts the restored secret into the keychain. Helpers build the argument JSON and
 * give a device a saved identity and peers. The cross-device tests export on one device and import
 * on another. Each refused import is checked to leave the store file, the keychain item and the
 * identity in use unchanged, and several tests end by checking that no file holds a secret.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/store_access.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "pairing/backup_envelope.h"
#include "pairing/backup_payload.h"
#include "pairing/identity.h"
#include "pairing/seal.h"
#include "tests/app/command_fixture.h"

namespace uvo::testing {
namespace {

using nlohmann::json;

// At least the 12-byte minimum that export enforces.
constexpr const char* kPassphrase = "correct horse battery staple";

// Built as ordered_json, so the keys keep the order the command writes them in; an empty at stands
// for no backup yet.
std::string status_of(bool identity, bool never, const std::string& at, int peers) {
  return json_text(nlohmann::ordered_json{{"has_identity", identity},
                                          {"has_never_backed_up", never},
                                          {"last_backup_at", at},
                                          {"peer_count", peers}});
}

std::string export_args(const std::string& passphrase) {
  return json{{"passphrase", passphrase}}.dump();
}

// The argument names are the ones the import command reads: envelopeJson and passphrase.
std::string import_args(const std::string& envelope, const std::string& passphrase) {
  return json{{"envelopeJson", envelope}, {"passphrase", passphrase}}.dump();
}

// A started device with an identity and the given peers, stored.
void give_identity_and_peers(Device& device, const std::vector<StoredPeer>& peers) {
  // An ASSERT inside a void helper returns only from the helper, so the caller's later steps still
  // run after a failure here.
  ASSERT_TRUE(ensure_identity_saved(*device.peer_state(), device.keychain(), "Ada", "desk").ok());
  // The lambda appends the given peers to the current store and returns success, so
  // change_peer_store keeps the change.
  ASSERT_TRUE(change_peer_store(*device.peer_state(), [&peers](PeerStore& store) -> Result<void> {
    store.peers.insert(store.peers.end(), peers.begin(), peers.end());
    return {};
  }));
}

// The command answers with the envelope as a JSON string, which is parsed back to plain text. A
// failed export records a test failure and yields an empty string.
std::string exported(Device& device, const std::string& passphrase = kPassphrase) {
  Answer answer = device.call("export_identity_backup", export_args(passphrase));
  EXPECT_TRUE(answer.ok) << answer.text;
  return answer.ok ? json::parse(answer.text).get<std::string>() : std::string();
}

class BackupCommands : public CommandTest {};

// Every passphrase, even an empty or short one, gets the same no-identity error, so the identity
// is checked before the passphrase.
TEST_F(BackupCommands, FreshStore) {
  EXPECT_EQ(call("identity_backup_status"), ok(status_of(false, true, "", 0)));
  for (const char* passphrase : {"", "short", kPassphrase})
    EXPECT_EQ(call("export_identity_backup", export_args(passphrase)),
              error("no identity yet — pair a device first"));
}

// The minimum counts UTF-8 bytes, not characters: 11 ASCII letters fail, four 'ä' are 8 bytes and
// fail, six '€' are 18 bytes and pass, and 12 ASCII letters pass.
TEST_F(BackupCommands, PassphraseLengthCountsBytes) {
  give_identity_and_peers(device, {});
  const std::string too_short = "internal bug: passphrase must be at least 12 characters";
  EXPECT_EQ(call("export_identity_backup", export_args("abcdefghijk")), error(too_short));
  EXPECT_EQ(call("export_identity_backup", export_args("ääää")), error(too_short));
  EXPECT_TRUE(call("export_identity_backup", export_args("€€€€€€")).ok);
  EXPECT_TRUE(call("export_identity_backup", export_args("abcdefghijkl")).ok);
}

// Seven lines means the opening brace, the five members one per line in fixed order, and a closing
// brace with no newline after it.
TEST_F(BackupCommands, EnvelopeForm) {
  give_identity_and_peers(device, {});
  std::string envelope = exported(device);
  EXPECT_EQ(envelope.back(), '}');
  std::vector<std::string> lines;
  // Splits on newlines by hand; when no newline follows, the last piece runs to the end of the
  // text.
  for (std::size_t at = 0, end; at < envelope.size(); at = end + 1) {
    end = envelope.find('\n', at);
    end = end == std::string::npos ? envelope.size() : end;
    lines.push_back(envelope.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 7u);
  const char* keys[] = {"schema", "created_at", "app_version", "nonce", "ciphertext"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(lines[i + 1].rfind(std::string("  \"") + keys[i] + "\": \"", 0), 0u) << lines[i + 1];
  json parsed = json::parse(envelope);
  EXPECT_EQ(parsed["schema"], "UVO-IDENTITY-BACKUP-V1");
  EXPECT_EQ(parsed["app_version"], "0.29.0");
  // 30 characters is the length of the nanosecond UTC timestamps used elsewhere in this file.
  EXPECT_EQ(parsed["created_at"].get<std::string>().size(), 30u);
}

// The identity counts as backed up only once a backup file is written.
TEST_F(BackupCommands, ExportRecordsNothingAndTheSavedEnvelopeDoes) {
  give_identity_and_peers(device, {});
  std::string before = read_file(device.peers_path());
  std::string envelope = exported(device);
  // Export alone leaves the peers file byte for byte as it was.
  EXPECT_EQ(read_file(device.peers_path()), before);
  EXPECT_EQ(call("identity_backup_status"), ok(status_of(true, true, "", 0)));

  ScratchFolder elsewhere;
  // The scripted dialog answers the save dialog with a path, so save_vault_file writes there
  // without any input.
  device.host().set_save_script({DialogScript::Mode::Path, (elsewhere.path() / "v.json").string()});
  // A saved file that is not an envelope leaves the identity counted as never backed up.
  ASSERT_TRUE(call("save_vault_file", json{{"payload", {"v.json", "{\"v\":1}"}}}.dump()).ok);
  EXPECT_EQ(call("identity_backup_status"), ok(status_of(true, true, "", 0)));

  device.host().set_save_script({DialogScript::Mode::Path, (elsewhere.path() / "b.json").string()});
  // Saving the exported envelope itself is what records last_backup_at, both in memory and in the
  // peers file.
  ASSERT_TRUE(call("save_vault_file", json{{"payload", {"b.json", envelope}}}.dump()).ok);
  auto status = json::parse(call("identity_backup_status").text);
  EXPECT_EQ(status["has_never_backed_up"], false);
  std::string at = status["last_backup_at"];
  EXPECT_EQ(at.size(), 30u);
  EXPECT_EQ(read_peer_store(read_file(device.peers_path()))->last_backup_at, at);
  EXPECT_EQ(read_file(elsewhere.path() / "b.json"), envelope);
}

// Only a well-formed backup envelope counts: its nonce and ciphertext decode
// to the sizes of the format.
TEST_F(BackupCommands, SavedTextsShapedLikeAnEnvelopeRecordNothing) {
  give_identity_and_peers(device, {});
  json real = json::parse(exported(device));
  // Each variant copies the real envelope, changes one member, and keeps the two-space layout of
  // an export.
  auto changed = [&](const char* member, const std::string& value) {
    json envelope = real;
    envelope[member] = value;
    return envelope.dump(2);
  };
  // The variants are an empty nonce, an empty nonce together with an empty ciphertext, nonces of
  // 23 and 25 bytes around the 24 the format needs, characters outside base64url, a 16-byte
  // ciphertext, five characters that cannot decode to whole bytes, and another schema.
  const std::string texts[] = {
      changed("nonce", ""),
      [&] {
        json envelope = real;
        envelope["nonce"] = "";
        envelope["ciphertext"] = "";
        return envelope.dump(2);
      }(),
      changed("nonce", b64url_encode(Bytes(23))),
      changed("nonce", b64url_encode(Bytes(25))),
      changed("nonce", "not+base64url"),
      changed("ciphertext", b64url_encode(Bytes(16))),
      changed("ciphertext", "AAAAA"),
      changed("schema", "UVO-IDENTITY-BACKUP-V2"),
  };
  ScratchFolder elsewhere;
  for (const std::string& text : texts) {
    device.host().set_save_script(
        {DialogScript::Mode::Path, (elsewhere.path() / "b.json").string()});
    ASSERT_TRUE(call("save_vault_file", json{{"payload", {"b.json", text}}}.dump()).ok);
    EXPECT_EQ(call("identity_backup_status"), ok(status_of(true, true, "", 0))) << text;
  }
  // After all the variants, the peers file still has no last_backup_at.
  EXPECT_FALSE(read_peer_store(read_file(device.peers_path()))->last_backup_at.has_value());
}

// Importing the device's own backup restores both peers and leaves the store equal to what it was,
// trust included.
TEST_F(BackupCommands, ReimportOnTheSameDeviceAddsNoPeer) {
  StoredPeer verified = make_peer("Vera", fresh_public_key());
  verified.trust = Trust::Verified;
  give_identity_and_peers(device, {verified, make_peer("Udo", fresh_public_key())});
  PeerStore before = *snapshot_peer_store(*device.peer_state());
  Answer summary = call("import_identity_backup", import_args(exported(device), kPassphrase));
  ASSERT_TRUE(summary.ok) << summary.text;
  EXPECT_EQ(json::parse(summary.text)["peers_restored"], 2);
  EXPECT_EQ(*snapshot_peer_store(*device.peer_state()), before);
}

// Source and target know one peer key under different names. The import takes the backup's fields
// for it but keeps the target's trust and pairing time.
TEST(BackupAcrossDevices, ImportMergesIntoAnotherDevicesStore) {
  Device source;
  Device target;
  ASSERT_TRUE(source.start().ok());
  ASSERT_TRUE(target.start().ok());
  StoredPeer alice = make_peer("Alice", fresh_public_key());
  alice.trust = Trust::Verified;
  Key32 bob_key = fresh_public_key();
  StoredPeer bob_as_source_knows = make_peer("Bob", bob_key);
  bob_as_source_knows.last_seen_at = "2026-06-06T06:06:06.000000000Z";
  StoredPeer bob_as_target_knows = make_peer("Robert", bob_key);
  bob_as_target_knows.trust = Trust::Verified;
  bob_as_target_knows.paired_at = "2025-01-01T00:00:00.000000000Z";
  StoredPeer carol = make_peer("Carol", fresh_public_key());
  give_identity_and_peers(source, {alice, bob_as_source_knows});
  give_identity_and_peers(target, {bob_as_target_knows, carol});
  // The target's own last backup time must survive the import.
  ASSERT_TRUE(set_last_backup_at(*target.peer_state(), "2026-03-03T03:03:03.000000000Z").ok());

  std::string envelope = exported(source);
  OwnIdentity source_identity = *snapshot_peer_store(*source.peer_state())->own_identity;
  std::string alice_number =
      source.call("pairing_safety_number", json{{"peerId", alice.id}}.dump()).text;

  Answer summary = target.call("import_identity_backup", import_args(envelope, kPassphrase));
  ASSERT_TRUE(summary.ok) << summary.text;
  // peers_restored counts both of the backup's peers, even the one the target already knew.
  EXPECT_EQ(summary.text,
            json_text(nlohmann::ordered_json{
                {"own_public_hex", to_hex(*b64url_decode(source_identity.public_key))},
                {"name", "Ada"},
                {"device", "desk"},
                {"peers_restored", 2},
                {"backup_created_at", source_identity.created_at}}));

  PeerStore merged = *read_peer_store(read_file(target.peers_path()));
  EXPECT_EQ(merged.own_identity, source_identity);  // its secret stays out of the file
  EXPECT_EQ(merged.last_backup_at, "2026-03-03T03:03:03.000000000Z");
  // The shared key is merged in place at the target's first position, the target's other peer
  // follows, and the backup's new peer is appended last.
  ASSERT_EQ(merged.peers.size(), 3u);
  EXPECT_EQ(merged.peers[0].name, "Bob");  // the backup's fields...
  EXPECT_EQ(merged.peers[0].last_seen_at, "2026-06-06T06:06:06.000000000Z");
  EXPECT_EQ(merged.peers[0].trust, Trust::Verified);  // ...but the kept trust and pairing time
  EXPECT_EQ(merged.peers[0].paired_at, "2025-01-01T00:00:00.000000000Z");
  EXPECT_EQ(merged.peers[1], carol);
  EXPECT_EQ(merged.peers[2], alice);

  // The restored identity's key comes from the keychain, and the numbers match.
  EXPECT_EQ(target.keychain().item(), source.keychain().item());
  EXPECT_EQ(target.call("pairing_own_public_hex").text, source.call("pairing_own_public_hex").text);
  EXPECT_EQ(target.call("pairing_safety_number", json{{"peerId", alice.id}}.dump()).text,
            alice_number);
  EXPECT_TRUE(source.leaked_secret_files().empty());
  EXPECT_TRUE(target.leaked_secret_files().empty());
}

TEST(BackupAcrossDevices, ImportOnAFreshDevice) {
  Device source;
  Device target;
  ASSERT_TRUE(source.start().ok());
  ASSERT_TRUE(target.start().ok());
  give_identity_and_peers(source, {make_peer("A", fresh_public_key())});
  ASSERT_TRUE(target.call("import_identity_backup", import_args(exported(source), kPassphrase)).ok);
  EXPECT_EQ(target.call("identity_backup_status"), ok(status_of(true, true, "", 1)));
}

TEST(BackupAcrossDevices, RefusedImportsChangeNothing) {
  Device source;
  Device target;
  ASSERT_TRUE(source.start().ok());
  ASSERT_TRUE(target.start().ok());
  give_identity_and_peers(source, {make_peer("A", fresh_public_key())});
  give_identity_and_peers(target, {make_peer("B", fresh_public_key())});
  std::string envelope = exported(source);
  json parsed = json::parse(envelope);

  json flipped = parsed;
  std::string ct = flipped["ciphertext"];
  // Changing one character of the ciphertext makes authentication fail, which must read the same
  // as a wrong passphrase.
  ct[10] = ct[10] == 'A' ? 'B' : 'A';
  flipped["ciphertext"] = ct;
  json short_nonce = parsed;
  short_nonce["nonce"] = b64url_encode(Bytes(23));
  // An envelope with an extra member, used at the end as one that must still import.
  json reordered = json::object();
  reordered["note"] = "extra";
  for (const char* key : {"ciphertext", "nonce", "app_version", "created_at", "schema"})
    reordered[key] = parsed[key];
  json no_version = parsed;
  no_version.erase("app_version");
  json other_schema = parsed;
  other_schema["schema"] = "UVO-IDENTITY-BACKUP-V2";
  json long_schema = parsed;
  // 300 characters, longer than the 256 the error shows before it ends with a three-byte marker.
  long_schema["schema"] = std::string(300, 'S');

  struct Case {
    std::string envelope;
    std::string passphrase;
    std::string error;  // the start of the text
  };
  // Errors are matched by prefix, since parse messages go on with details.
  const Case cases[] = {
      {envelope, "wrong passphrase!", "wrong passphrase or corrupted backup"},
      {flipped.dump(), kPassphrase, "wrong passphrase or corrupted backup"},
      {envelope, "", "internal bug: passphrase must not be empty"},
      {short_nonce.dump(), kPassphrase, "internal bug: nonce wrong length: 23 (expected 24)"},
      {no_version.dump(), kPassphrase, "internal bug: envelope parse: missing field `app_version`"},
      {"{", kPassphrase, "internal bug: envelope parse: "},
      {other_schema.dump(), kPassphrase,
       "internal bug: unsupported backup schema: UVO-IDENTITY-BACKUP-V2 (expected "
       "UVO-IDENTITY-BACKUP-V1)"},
      {long_schema.dump(), kPassphrase,
       "internal bug: unsupported backup schema: " + std::string(256, 'S') +
           "\xE2\x80\xA6 (expected UVO-IDENTITY-BACKUP-V1)"},
  };
  // Taken once before the loop: no refused case may change the file or the keychain item.
  std::string file_before = read_file(target.peers_path());
  auto keychain_before = target.keychain().item();
  for (const Case& c : cases) {
    Answer answer = target.call("import_identity_backup", import_args(c.envelope, c.passphrase));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind(c.error, 0), 0u) << answer.text;
  }
  EXPECT_EQ(read_file(target.peers_path()), file_before);
  EXPECT_EQ(target.keychain().item(), keychain_before);

  // Members in another order, an extra one, or the array form still import.
  EXPECT_TRUE(target.call("import_identity_backup", import_args(reordered.dump(), kPassphrase)).ok);
  // The array form lists the five values in the fixed member order, without names.
  json as_array = {parsed["schema"], parsed["created_at"], parsed["app_version"], parsed["nonce"],
                   parsed["ciphertext"]};
  EXPECT_TRUE(target.call("import_identity_backup", import_args(as_array.dump(), kPassphrase)).ok);
  EXPECT_TRUE(target.leaked_secret_files().empty());
}

// An envelope around any payload, as a hand-made or damaged backup would be.
std::string envelope_of(const BackupPayload& payload) {
  // Seals the payload the way export does, with the passphrase's key, a fresh nonce and the backup
  // associated data, so the import gets past decryption to the payload checks.
  std::string plain = *payload.serialize();
  DerivedKey key = backup_key(kPassphrase);
  Nonce24 nonce = random_nonce();
  Bytes sealed = *aead_encrypt(
      key, nonce, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
      kBackupAssociatedData);
  return write_backup_envelope({std::string(kBackupSchema), "2026-01-01T00:00:00Z", "0.29.0",
                                b64url_encode(nonce), b64url_encode(sealed)});
}

// A key pair that cannot work must not replace the one that does.
TEST(BackupAcrossDevices, IdentitiesThatCannotWorkAreRefused) {
  Device target;
  ASSERT_TRUE(target.start().ok());
  give_identity_and_peers(target, {make_peer("B", fresh_public_key())});
  const std::string own_public =
      snapshot_peer_store(*target.peer_state())->own_identity->public_key;
  KeyPair pair = generate_keypair();
  const std::string good_secret = b64url_encode(pair.secret_key);
  // Each payload has one new peer; only the public key and the secret vary between cases.
  auto payload_with = [&](std::string public_key, std::string secret) {
    return BackupPayload{
        std::string(kPeerStoreSchema),
        {std::move(public_key), std::move(secret), "Eve", "lab", "2026-01-01T00:00:00.000000000Z"},
        {make_peer("C", fresh_public_key())}};
  };
  const std::string mismatch = "own_identity.secret does not match own_identity.public";
  struct Case {
    std::string public_key;
    std::string secret;
    std::string error;
  };
  // 32 bytes encode to 43 characters, and the last character carries 4 unused low bits. Putting
  // 'B' at offset 42 sets one of those bits, so decoding rejects it.
  const Case cases[] = {
      {"", good_secret, "own_identity.public wrong length: 0"},
      {b64url_encode(Bytes(1, 7)), good_secret, "own_identity.public wrong length: 1"},
      {b64url_encode(Bytes(4096, 7)), good_secret, "own_identity.public wrong length: 4096"},
      {b64url_encode(fresh_public_key()), good_secret, mismatch},
      // Without a secret the keychain's is used, and it belongs to another key.
      {b64url_encode(pair.public_key), "", mismatch},
      {b64url_encode(pair.public_key), good_secret.substr(0, 42) + "B",
       "own_identity.secret base64: Invalid last symbol, offset 42."},
      {b64url_encode(pair.public_key), b64url_encode(Bytes(31, 1)),
       "own_identity.secret wrong length: 31"},
      {"not base64!", good_secret, "decode own_identity.public: Invalid symbol 32, offset 3."},
  };
  std::string file_before = read_file(target.peers_path());
  auto keychain_before = target.keychain().item();
  std::string public_hex_before = target.call("pairing_own_public_hex").text;
  for (const Case& c : cases) {
    std::string envelope = envelope_of(payload_with(c.public_key, c.secret));
    EXPECT_EQ(target.call("import_identity_backup", import_args(envelope, kPassphrase)),
              error(c.error))
        << c.public_key.size() << " " << c.secret;
  }
  EXPECT_EQ(read_file(target.peers_path()), file_before);
  // Compared without printing: the items are secrets.
  EXPECT_TRUE(target.keychain().item() == keychain_before);
  EXPECT_EQ(target.call("pairing_own_public_hex").text, public_hex_before);

  // A backup of this device's own key without its secret takes the keychain's.
  Answer own = target.call("import_identity_backup",
                           import_args(envelope_of(payload_with(own_public, "")), kPassphrase));
  EXPECT_TRUE(own.ok) << own.text;
  EXPECT_TRUE(target.keychain().item() == keychain_before);
  // A whole pair imports.
  Answer whole = target.call(
      "import_identity_backup",
      import_args(envelope_of(payload_with(b64url_encode(pair.public_key), good_secret)),
                  kPassphrase));
  EXPECT_TRUE(whole.ok) << whole.text;
  EXPECT_EQ(target.call("pairing_own_public_hex").text, json(to_hex(pair.public_key)).dump());
  EXPECT_TRUE(target.leaked_secret_files().empty());
}

// Storing the secret comes before the store is changed. When the keychain refuses, the target gets
// no identity and no peers file.
TEST(BackupAcrossDevices, KeychainRefusalStopsTheImportBeforeTheStore) {
  Device source;
  Device target;
  ASSERT_TRUE(source.start().ok());
  ASSERT_TRUE(target.start().ok());
  give_identity_and_peers(source, {});
  std::string envelope = exported(source);
  target.keychain().fail_next_store("locked");
  EXPECT_EQ(target.call("import_identity_backup", import_args(envelope, kPassphrase)),
            error("keychain store: locked"));
  EXPECT_FALSE(snapshot_peer_store(*target.peer_state())->own_identity.has_value());
  EXPECT_FALSE(std::filesystem::exists(target.peers_path()));
}

// An import on a device with an identity first reads the secret it will
// replace, and keeps it. When either step does not succeed, nothing changes:
// not the store, not the keychain's items, not the identity in use.
TEST(BackupAcrossDevices, AnImportThatCannotReadOrKeepTheCurrentSecretChangesNothing) {
  Device source;
  Device target;
  ASSERT_TRUE(source.start().ok());
  ASSERT_TRUE(target.start().ok());
  give_identity_and_peers(source, {});
  give_identity_and_peers(target, {});
  const std::string envelope = exported(source);
  const std::string dismissed(kPromptDismissedText);
  struct Case {
    const char* what;
    std::function<void(MemoryKeychain&)> fault;
    std::string error;
  };
  // The first two cases make reading the current secret fail; the third lets the read through but
  // refuses to store the kept copy.
  const Case cases[] = {
      {"the read's prompt dismissed",
       [&](MemoryKeychain& keychain) { keychain.fail_next_load(dismissed); },
       "keychain load: " + dismissed},
      {"the read timed out",
       [](MemoryKeychain& keychain) { keychain.fail_next_load("Timeout was reached"); },
       "keychain load: Timeout was reached"},
      {"the kept copy refused",
       [](MemoryKeychain& keychain) {
         keychain.fail_next_store({"org.example.Keyring.Error.Refused", KeychainItem::Kept});
       },
       "keychain store: org.example.Keyring.Error.Refused"},
  };
  const std::string file_before = read_file(target.peers_path());
  const auto secret_before = target.keychain().item();
  const Answer own_key = target.call("pairing_own_public_hex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault(target.keychain());
    EXPECT_EQ(target.call("import_identity_backup", import_args(envelope, kPassphrase)),
              error(c.error));
    EXPECT_EQ(read_file(target.peers_path()), file_before);
    // Compared without printing: the items are secrets.
    EXPECT_TRUE(target.keychain().item() == secret_before);
    // No kept copy may be left after a failed import.
    EXPECT_FALSE(target.keychain().item(KeychainItem::Kept));
    EXPECT_EQ(target.call("pairing_own_public_hex"), own_key);
  }
}

// An identity item that answers with no usable secret (edited by hand, or
// written by another program) fails every use of the identity, and the
// user's own backup is the way back: there is nothing in it to keep.
TEST(BackupAcrossDevices, AnItemWithNoUsableSecretDoesNotBlockTheImport) {
  // The lengths are empty, shorter and longer than 32, so each one fails the length check.
  for (std::size_t length : {0, 16, 31, 33, 64}) {
    SCOPED_TRACE(length);
    Device device;
    ASSERT_TRUE(device.start().ok());
    give_identity_and_peers(device, {});
    const Answer own_key = device.call("pairing_own_public_hex");
    const std::string envelope = exported(device);
    // Overwrites the identity item directly, outside the commands, so the item no longer matches
    // the store.
    device.keychain().set_item(Bytes(length, 7));
    EXPECT_EQ(device.call("pairing_own_public_hex"),
              error("keychain: secret wrong length " + std::to_string(length) + " (expected 32)"));
    Answer imported = device.call("import_identity_backup", import_args(envelope, kPassphrase));
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(device.call("pairing_own_public_hex"), own_key);
    EXPECT_TRUE(device.holds_only_the_stored_identity());
  }
}

// A store of the backup's secret that the keychain refused, or whose prompt
// the user dismissed, was not made: the identity item still holds the old
// secret, and the copy the import kept of it goes at the end of the import.
TEST(BackupAcrossDevices, AFailedImportLeavesNoSecondCopy) {
  Device source;
  ASSERT_TRUE(source.start().ok());
  give_identity_and_peers(source, {});
  const std::string envelope = exported(source);
  for (const std::string& refusal :
       {std::string("org.example.Keyring.Error.Refused"), std::string(kPromptDismissedText)}) {
    SCOPED_TRACE(refusal);
    Device target;
    ASSERT_TRUE(target.start().ok());
    give_identity_and_peers(target, {});
    const Answer own_key = target.call("pairing_own_public_hex");
    // The refusal is aimed only at the identity item, so the kept copy is stored first and must be
    // gone once the import ends.
    target.keychain().fail_next_store({refusal, KeychainItem::Identity});
    EXPECT_EQ(target.call("import_identity_backup", import_args(envelope, kPassphrase)),
              error("keychain store: " + refusal));
    EXPECT_FALSE(target.keychain().item(KeychainItem::Kept));
    EXPECT_EQ(target.call("pairing_own_public_hex"), own_key);
    EXPECT_TRUE(target.holds_only_the_stored_identity());
  }
}

// With the keychain's item gone (removed by hand, its keyring made anew),
// the device names the way back, and its own backup restores it.
TEST(BackupAcrossDevices, ASecretTheKeychainNoLongerHoldsNamesTheWayBack) {
  Device device;
  ASSERT_TRUE(device.start().ok());
  give_identity_and_peers(device, {});
  const Answer own_key = device.call("pairing_own_public_hex");
  const std::string envelope = exported(device);
  // Leaves the store's identity without a secret in the keychain.
  ASSERT_TRUE(device.keychain().remove_item(KeychainItem::Identity, keychain_deadline()));
  const Answer gone = error(std::string(kKeychainSecretGoneText));
  EXPECT_EQ(device.call("pairing_own_public_hex"), gone);
  EXPECT_EQ(device.call("export_identity_backup", export_args(kPassphrase)), gone);
  Answer imported = device.call("import_identity_backup", import_args(envelope, kPassphrase));
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(device.call("pairing_own_public_hex"), own_key);
  EXPECT_TRUE(device.holds_only_the_stored_identity());
}

// Both exports are dispatched before either answer is awaited, so they can run on the pool at
// once; each answer comes through its own future.
TEST(BackupAcrossDevices, TwoExportsInFlightBothAnswer) {
  Device device;
  ASSERT_TRUE(device.start().ok());
  give_identity_and_peers(device, {});
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 2; ++i) {
    auto reply = std::make_shared<FutureReply>();
    answers.push_back(reply->answer());
    device.layer().dispatch(Invocation{"export_identity_backup", export_args(kPassphrase), reply},
                            device.host());
  }
  std::string first = answers[0].get().text;
  std::string second = answers[1].get().text;
  EXPECT_NE(first, second);  // each its own nonce
  EXPECT_NE(first.find("UVO-IDENTITY-BACKUP-V1"), std::string::npos);
}

}  // namespace
}  // namespace uvo::testing
